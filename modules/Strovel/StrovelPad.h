// Strovel's geometry, pure functions of the control's size, the knob's frame and padding
// and the two values, so that tables test them without a host.
//
// The knob's picture starts at kx = tx * x + pl, ky = ty * (1 - y) + pt, with the travels
// tx = width - (pl + fw) and ty = height - (pt + fh), and x, y the values clamped to 0..1
// (a NaN value draws at 1).
#pragma once

#include <optional>

#include "DrawingTypes.h"
#include "ImageMetadata.h"

namespace strovel {

using gmpi_gui_api::Point;

struct Knob {
    float x, y;  // top-left corner of the knob's picture
};

Knob knobAt(float width, float height, const gmpi_gui::ImageMetadata& m, float x, float y) noexcept;

// The values a press at p jumps the knob to, in a control of width x height showing the
// knob at values (x, y); none when the press is on the knob (within half the knob's
// half-width of its centre on both axes), when the control is no larger than the knob
// along an axis (no travel to divide by) or when p is no number.
std::optional<Point> jumpTo(float width, float height, const gmpi_gui::ImageMetadata& m, float x, float y,
                            Point p) noexcept;

// The values after a drag from last to now: x follows the pointer right, y up, by step
// per pixel (0.005, or 0.001 fine), each moved from its value as set and then clamped to
// 0..1 (1.05 dragged 20 px left gives 0.95). A NaN value moves from 1, where it is drawn;
// a value whose move gives no number (NaN positions) stays as it was.
Point dragTo(float x, float y, Point last, Point now, float step) noexcept;

}  // namespace strovel
