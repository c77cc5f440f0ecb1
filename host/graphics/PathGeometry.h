// PathGeometry and its GeometrySink: figures of lines and elliptical arcs, built once
// through the sink and then filled any number of times.
//
// The sink's numbers:
//   beginFigure's figureBegin: 0 filled, 1 hollow (a hollow figure is not filled);
//   endFigure's figureEnd: 1 closed, 0 open (filling closes a figure either way);
//   an arc (ArcSegment) runs from the current point to its point on the ellipse of the
//   given radii turned by rotationAngle degrees (clockwise on screen); sweepDirection
//   1 goes clockwise on screen, 0 counter-clockwise; arcSize 1 takes the larger of
//   the two arcs, 0 the smaller. Radii too small for the two points grow in proportion
//   until they fit; a zero radius makes the arc a line, and an arc to its own start
//   point draws nothing.
// Figures are filled with the even-odd rule. A path can be opened once; it is filled
// only after its sink was closed (a path still open, or never opened, fills nothing).
// Calls out of order (a segment before beginFigure, anything after close) and points
// that are not finite are ignored, each with a message.
#pragma once

#include <memory>
#include <vector>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"

typedef struct _cairo cairo_t;

namespace kvxhost::graphics {

class PathGeometry final : public DrawingObject<gmpi_gui_api::IPathGeometry, ObjectKind::path> {
public:
    struct Segment {
        bool arc;
        gmpi_gui_api::ArcSegment to;  // a line uses only to.point
    };
    struct Figure {
        gmpi::Point start;
        bool filled;
        bool ended = false;
        std::vector<Segment> segments;
    };
    enum class State { empty, open, closed };

    explicit PathGeometry(std::shared_ptr<DrawingShared> shared);
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t open(gmpi_gui_api::IGeometrySink** sink) noexcept override;

    State state() const { return state_; }
    const std::vector<Figure>& figures() const { return figures_; }
    // Adds the filled figures to cr's current path (in user space). False when the path
    // is not closed yet.
    bool appendTo(cairo_t* cr) const;

private:
    friend class GeometrySink;
    ~PathGeometry() override = default;
    State state_ = State::empty;
    std::vector<Figure> figures_;
};

class GeometrySink final : public DrawingObject<gmpi_gui_api::IGeometrySink, ObjectKind::sink> {
public:
    // Holds a reference to path until it is released.
    GeometrySink(std::shared_ptr<DrawingShared> shared, PathGeometry& path);
    int32_t beginFigure(gmpi::Point start, int32_t figureBegin) noexcept override;
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t endFigure(int32_t figureEnd) noexcept override;
    int32_t close() noexcept override;
    int32_t addLine(gmpi::Point end) noexcept override;
    int32_t reservedSlot9() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot10() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot11() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t addArc(const gmpi_gui_api::ArcSegment* arc) noexcept override;

private:
    ~GeometrySink() override;
    // The figure segments go to, or null (with a message) when none is begun.
    PathGeometry::Figure* current(const char* op);
    PathGeometry& path_;
};

}  // namespace kvxhost::graphics
