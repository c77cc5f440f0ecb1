#include "StrovelPad.h"

#include <cmath>

#include "SkinArithmetic.h"

namespace strovel {

namespace {

// Drawing places NaN at the far end.
float drawnValue(float v) noexcept { return std::isnan(v) ? 1.0f : gmpi_gui::clampUnit(v); }

// A drag starts from the value as set, outside 0..1 too, and the result is clamped; a
// NaN has nowhere to start from and starts where it is drawn. A move that is no number
// keeps the value.
float moved(float value, float travel, float step) noexcept {
    const float proposed = (std::isnan(value) ? drawnValue(value) : value) + travel * step;
    return std::isnan(proposed) ? value : gmpi_gui::clampUnit(proposed);
}

}  // namespace

Knob knobAt(float width, float height, const gmpi_gui::ImageMetadata& m, float x, float y) noexcept {
    const float fw = static_cast<float>(m.frameSize.width);
    const float fh = static_cast<float>(m.frameSize.height);
    const float tx = width - (m.padding.left + fw);
    const float ty = height - (m.padding.top + fh);
    return {tx * drawnValue(x) + m.padding.left, ty * (1.0f - drawnValue(y)) + m.padding.top};
}

std::optional<Point> jumpTo(float width, float height, const gmpi_gui::ImageMetadata& m, float x, float y,
                            Point p) noexcept {
    const float hw = (static_cast<float>(m.frameSize.width) + m.padding.left + m.padding.right) * 0.5f;
    const float hh = static_cast<float>(m.frameSize.height) + m.padding.top + m.padding.bottom;
    const float tw = width - 2.0f * hw;
    const float th = height - hh;
    if (std::fabs(p.x - (tw * x + hw)) <= hw * 0.5f && std::fabs(p.y - ((1.0f - y) * th + hh * 0.5f)) <= hw * 0.5f)
        return std::nullopt;
    if (!(tw > 0.0f && th > 0.0f) || std::isnan(p.x) || std::isnan(p.y)) return std::nullopt;
    return Point{gmpi_gui::clampUnit((p.x - hw) / tw), gmpi_gui::clampUnit(1.0f - (p.y - hh * 0.5f) / th)};
}

Point dragTo(float x, float y, Point last, Point now, float step) noexcept {
    return {moved(x, now.x - last.x, step), moved(y, last.y - now.y, step)};
}

}  // namespace strovel
