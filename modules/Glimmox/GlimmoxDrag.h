// Glimmox's value arithmetic, pure functions of the value and the pointer so that tables
// test them without a host. Values are normalised (0..1); positions are in the control's
// coordinates; steps are per pixel (0.005, or 0.001 with the fine modifier).
#pragma once

#include <cstdint>

#include "DrawingTypes.h"

namespace glimmox {

using gmpi_gui_api::Point;

// The value after a drag from last to now, for a mouse response other than rotary:
// vertical moves it by -dy * step (up raises it), click and stepped keep it, anything
// else moves it by dx * step. Clamped to 0..1; a move that gives no number (NaN
// positions) keeps the value.
float dragValue(int32_t response, float value, Point last, Point now, float step) noexcept;

// The rotary drag in a control of size width x height: circling the centre turns the
// value (clockwise raises it), moving straight up or down near the vertical centre line
// drags it like a vertical control; bias (carried between moves) follows whichever
// movement dominated lately. fine scales the turn by 0.1. Clamped to 0..1; NaN keeps it.
float rotaryValue(float value, Point last, Point now, float width, float height, bool fine, float& bias) noexcept;

// The value a stepped click moves to from value on an image of lastFrame + 1 frames:
// the next frame's value, the last one wrapping to 0; with a single frame, 0. A value
// outside 0..1 (NaN: 0) steps on from the frame it shows.
float nextStep(float value, int32_t lastFrame) noexcept;

// The value after a wheel turn of delta units (120 a notch: 0.1, or 0.01 when fine).
float wheelValue(float value, int32_t delta, bool fine) noexcept;

}  // namespace glimmox
