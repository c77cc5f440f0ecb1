/*
 * Records figures of lines and elliptical arcs through a GeometrySink and replays them into a
 * Cairo path. open hands out a sink that holds a reference to the path. While the path is open,
 * the sink appends figures and their segments; close marks the path closed, and only then does
 * appendTo add its filled figures. Arcs are stored as given and turned into a centre, start angle
 * and sweep only when appended, starting from Cairo's current point.
 */
#include "PathGeometry.h"

#include <cairo.h>
#include <cmath>
#include <string>

#include "DrawingShared.h"

namespace kvxhost::graphics {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double smallestRadius = 1e-6;

bool finite(gmpi::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The angle from u to v, in radians (-pi..pi).
double angleBetween(double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An elliptical arc from (x1, y1), by its end point, turned into its centre and angles
// and added as a Cairo arc on the unit circle scaled into the ellipse.
void appendArc(cairo_t* cr, double x1, double y1, const gmpi_gui_api::ArcSegment& arc) {
    const double x2 = arc.point.x, y2 = arc.point.y;
    double rx = std::fabs(static_cast<double>(arc.size.width));
    double ry = std::fabs(static_cast<double>(arc.size.height));
    // An arc to its own start point adds nothing, not even a line.
    if (x1 == x2 && y1 == y2) return;
    // Written as a negation so that a NaN radius also falls back to a straight line.
    if (!(rx >= smallestRadius && ry >= smallestRadius) || !std::isfinite(rx) || !std::isfinite(ry) ||
        !std::isfinite(arc.rotationAngle)) {
        cairo_line_to(cr, x2, y2);
        return;
    }
    const double phi = std::fmod(static_cast<double>(arc.rotationAngle), 360.0) * pi / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    // The start point in the ellipse's own axes, relative to the chord's middle.
    const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    const double px = c * dx + s * dy, py = -s * dx + c * dy;
    // A lambda above 1 means the radii cannot reach both points, and scaling both by sqrt(lambda)
    // makes them just fit. Example: radii 1 from (0, 0) to (4, 0), unrotated, give px = -2 and
    // lambda = 4, so both radii become 2 and the centre lands at (2, 0).
    const double lambda = (px * px) / (rx * rx) + (py * py) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const bool large = arc.arcSize == 1;
    const bool clockwise = arc.sweepDirection == 1;
    const double num = rx * rx * ry * ry - rx * rx * py * py - ry * ry * px * px;
    const double den = rx * rx * py * py + ry * ry * px * px;
    double k = den > 0 ? std::sqrt(std::fmax(0.0, num / den)) : 0.0;
    // Of the two possible centres, the sign of k picks the one that gives the requested arc size
    // and direction.
    if (large == clockwise) k = -k;
    const double cxp = k * rx * py / ry, cyp = -k * ry * px / rx;
    const double cx = c * cxp - s * cyp + (x1 + x2) / 2;
    const double cy = s * cxp + c * cyp + (y1 + y2) / 2;
    const double startAngle = angleBetween(1, 0, (px - cxp) / rx, (py - cyp) / ry);
    double sweep = angleBetween((px - cxp) / rx, (py - cyp) / ry, (-px - cxp) / rx, (-py - cyp) / ry);
    // The raw angle lies in -pi..pi; these steps turn it into the sweep in the chosen direction,
    // which may exceed pi for a large arc.
    if (clockwise && sweep < 0) sweep += 2 * pi;
    if (!clockwise && sweep > 0) sweep -= 2 * pi;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(startAngle) || !std::isfinite(sweep)) {
        cairo_line_to(cr, x2, y2);
        return;
    }

    // The arc is drawn as a unit circle under a translate, rotate and scale, so the matrix is
    // saved and put back before the end point is added in user space.
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, phi);
    cairo_scale(cr, rx, ry);
    // In Cairo's y-down space growing angles turn clockwise on screen.
    if (clockwise) {
        cairo_arc(cr, 0, 0, 1, startAngle, startAngle + sweep);
    } else {
        cairo_arc_negative(cr, 0, 0, 1, startAngle, startAngle + sweep);
    }
    cairo_set_matrix(cr, &saved);
    cairo_line_to(cr, x2, y2);  // lands exactly on the given end point
}

}  // namespace

PathGeometry::PathGeometry(std::shared_ptr<DrawingShared> shared) : DrawingObject(std::move(shared)) {}

int32_t PathGeometry::open(gmpi_gui_api::IGeometrySink** sink) noexcept {
    // *sink is cleared first so the caller sees null on every failure.
    if (sink == nullptr) return gmpi::RESULT_FAIL;
    *sink = nullptr;
    if (state_ != State::empty) {
        shared_->log->add("a path geometry was opened a second time; a path is built once");
        return gmpi::RESULT_FAIL;
    }
    try {
        *sink = (new GeometrySink(shared_, *this))->face();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    // Set only once the sink exists, so a failed allocation leaves the path empty and openable
    // again.
    state_ = State::open;
    return gmpi::RESULT_OK;
}

bool PathGeometry::appendTo(cairo_t* cr) const {
    if (state_ != State::closed) return false;
    for (const Figure& figure : figures_) {
        // Hollow figures are left out, and each kept figure is closed whether or not endFigure
        // said so.
        if (!figure.filled) continue;
        cairo_move_to(cr, figure.start.x, figure.start.y);
        for (const Segment& segment : figure.segments) {
            if (segment.arc) {
                double x = 0, y = 0;
                // An arc starts from the current point: the figure's start or the previous
                // segment's end.
                cairo_get_current_point(cr, &x, &y);
                appendArc(cr, x, y, segment.to);
            } else {
                cairo_line_to(cr, segment.to.point.x, segment.to.point.y);
            }
        }
        cairo_close_path(cr);
    }
    return true;
}

GeometrySink::GeometrySink(std::shared_ptr<DrawingShared> shared, PathGeometry& path)
    : DrawingObject(std::move(shared)), path_(path) {
    // The path stays alive as long as its sink, and is released again in the destructor.
    path_.addRef();
}

GeometrySink::~GeometrySink() {
    // A path abandoned while open keeps its open state, so it never fills and cannot be opened
    // again.
    if (path_.state_ == PathGeometry::State::open) {
        shared_->log->add("a geometry sink was released before close; its path stays empty");
        path_.figures_.clear();
    }
    path_.release();
}

PathGeometry::Figure* GeometrySink::current(const char* op) {
    if (path_.state_ != PathGeometry::State::open) {
        shared_->log->add(std::string(op) + " on a geometry sink after close is ignored");
        return nullptr;
    }
    // After endFigure, segments are refused until the next beginFigure.
    if (path_.figures_.empty() || path_.figures_.back().ended) {
        shared_->log->add(std::string(op) + " outside a figure (before beginFigure) is ignored");
        return nullptr;
    }
    return &path_.figures_.back();
}

int32_t GeometrySink::beginFigure(gmpi::Point start, int32_t figureBegin) noexcept {
    if (path_.state_ != PathGeometry::State::open) return gmpi::RESULT_FAIL;
    if (!finite(start)) {
        shared_->log->add("beginFigure at a point that is not a number is ignored");
        return gmpi::RESULT_FAIL;
    }
    try {
        if (!path_.figures_.empty()) path_.figures_.back().ended = true;  // an unended figure ends here
        // Only figureBegin 0 gives a filled figure; any other value is hollow.
        path_.figures_.push_back({start, figureBegin == 0, false, {}});
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

// figureEnd is not kept, because filling closes every figure anyway.
int32_t GeometrySink::endFigure(int32_t) noexcept {
    PathGeometry::Figure* figure = current("endFigure");
    if (figure == nullptr) return gmpi::RESULT_FAIL;
    figure->ended = true;
    return gmpi::RESULT_OK;
}

int32_t GeometrySink::close() noexcept {
    if (path_.state_ != PathGeometry::State::open) return gmpi::RESULT_FAIL;
    path_.state_ = PathGeometry::State::closed;
    return gmpi::RESULT_OK;
}

int32_t GeometrySink::addLine(gmpi::Point end) noexcept {
    PathGeometry::Figure* figure = current("addLine");
    if (figure == nullptr) return gmpi::RESULT_FAIL;
    if (!finite(end)) {
        shared_->log->add("addLine to a point that is not a number is ignored");
        return gmpi::RESULT_FAIL;
    }
    try {
        figure->segments.push_back({false, {end, {0, 0}, 0, 0, 0}});
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t GeometrySink::addArc(const gmpi_gui_api::ArcSegment* arc) noexcept {
    if (arc == nullptr) return gmpi::RESULT_FAIL;
    PathGeometry::Figure* figure = current("addArc");
    if (figure == nullptr) return gmpi::RESULT_FAIL;
    if (!finite(arc->point)) {
        shared_->log->add("addArc to a point that is not a number is ignored");
        return gmpi::RESULT_FAIL;
    }
    try {
        figure->segments.push_back({true, *arc});
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

}  // namespace kvxhost::graphics
