/*
 * Each brush builds its Cairo pattern once, when created or when setColor is called, and destroys
 * it in its destructor. GradientStopCollection sRGB-encodes, filters and orders its stops at
 * creation. A LinearGradientBrush copies those stops into its own pattern, so the collection's
 * later lifetime does not affect the brush. brushPattern looks up a face handed back by a library
 * in the object table to find which brush's pattern the context should use.
 */
#include "Brushes.h"

#include <cairo.h>
#include <algorithm>
#include <cmath>

#include "DrawingShared.h"

namespace kvxhost::graphics {

SolidColorBrush::SolidColorBrush(std::shared_ptr<DrawingShared> shared, const gmpi_gui_api::Color& colour)
    : DrawingObject(std::move(shared)) {
    // The constructor goes through setColor, so the pattern is built exactly as on a later colour
    // change.
    setColor(&colour);
}

SolidColorBrush::~SolidColorBrush() {
    if (pattern_ != nullptr) cairo_pattern_destroy(pattern_);
}

int32_t SolidColorBrush::setColor(const gmpi_gui_api::Color* colour) noexcept {
    if (colour == nullptr) return gmpi::RESULT_FAIL;
    colour_ = toSrgb(*colour);
    // The new pattern is made before the old one is destroyed.
    cairo_pattern_t* const next = cairo_pattern_create_rgba(colour_.r, colour_.g, colour_.b, colour_.a);
    if (pattern_ != nullptr) cairo_pattern_destroy(pattern_);
    pattern_ = next;
    return gmpi::RESULT_OK;
}

GradientStopCollection::GradientStopCollection(std::shared_ptr<DrawingShared> shared,
                                               const gmpi_gui_api::GradientStop* stops, uint32_t count)
    : DrawingObject(std::move(shared)) {
    for (uint32_t i = 0; i < count; ++i) {
        const double position = stops[i].position;
        // Non-finite positions are skipped and the rest are clamped. For example, positions {0.5,
        // NaN, 1.2} keep two stops, at 0.5 and 1.0.
        if (!std::isfinite(position)) continue;
        stops_.push_back({std::clamp(position, 0.0, 1.0), toSrgb(stops[i].color)});
    }
    // A stable sort keeps the given order for equal positions, including positions made equal by
    // clamping, such as 1.2 and 1.5 both becoming 1.0.
    std::stable_sort(stops_.begin(), stops_.end(),
                     [](const Stop& a, const Stop& b) { return a.position < b.position; });
}

LinearGradientBrush::LinearGradientBrush(std::shared_ptr<DrawingShared> shared,
                                         const gmpi_gui_api::LinearGradientBrushProperties& line,
                                         const gmpi_gui_api::BrushProperties& properties,
                                         const GradientStopCollection& stops)
    : DrawingObject(std::move(shared)) {
    const bool finite = std::isfinite(line.startPoint.x) && std::isfinite(line.startPoint.y) &&
                        std::isfinite(line.endPoint.x) && std::isfinite(line.endPoint.y);
    // A gradient from (0, 0) to (0, 0) with no stops added stands in for one with non-finite
    // points.
    pattern_ = finite
                   ? cairo_pattern_create_linear(line.startPoint.x, line.startPoint.y, line.endPoint.x, line.endPoint.y)
                   : cairo_pattern_create_linear(0, 0, 0, 0);
    if (!finite)
        shared_->log->add("a linear gradient brush has a start or end point that is not a number; it draws nothing");
    // A NaN opacity counts as 1. For example, opacity 0.5 and a stop alpha of 0.8 give 0.4.
    const double opacity = std::isfinite(properties.opacity) ? std::clamp<double>(properties.opacity, 0.0, 1.0) : 1.0;
    for (const GradientStopCollection::Stop& stop :
         finite ? stops.stops() : std::vector<GradientStopCollection::Stop>{}) {
        const SrgbColour& c = stop.colour;
        cairo_pattern_add_color_stop_rgba(pattern_, stop.position, c.r, c.g, c.b, c.a * opacity);
    }
    cairo_pattern_set_extend(pattern_, CAIRO_EXTEND_PAD);
    const gmpi_gui_api::Matrix3x2& t = properties.transform;
    cairo_matrix_t brushToUser;
    // Matrix3x2 uses row vectors (x' = _11 x + _21 y + _31), which matches Cairo's xx, yx, xy, yy,
    // x0, y0 in that order.
    cairo_matrix_init(&brushToUser, t._11, t._12, t._21, t._22, t._31, t._32);
    // Cairo's pattern matrix maps the other way: from the context's space to the brush's.
    if (cairo_matrix_invert(&brushToUser) == CAIRO_STATUS_SUCCESS) {
        // A singular transform, such as a scale of 0, leaves the pattern's identity matrix in
        // place.
        cairo_pattern_set_matrix(pattern_, &brushToUser);
    } else {
        shared_->log->add("a linear gradient brush has a transform that cannot be inverted; it is drawn untransformed");
    }
}

LinearGradientBrush::~LinearGradientBrush() { cairo_pattern_destroy(pattern_); }

cairo_pattern_t* brushPattern(const ObjectTable& objects, const void* face) {
    // A face that is neither kind of host brush gives null.
    if (const auto* solid = findObject<SolidColorBrush>(objects, face)) return solid->pattern();
    if (const auto* linear = findObject<LinearGradientBrush>(objects, face)) return linear->pattern();
    return nullptr;
}

}  // namespace kvxhost::graphics
