// Colours cross the drawing interfaces in linear light (r, g, b in 0..1) with a plain
// opacity; Cairo, and the PNGs it writes, work in sRGB-encoded values. Each colour is
// encoded exactly once, where it enters the host (a brush's colour, a gradient stop),
// with the sRGB transfer function in double precision; everything after that, blending
// and gradient interpolation included, happens on the encoded values.
#pragma once

#include "DrawingTypes.h"

namespace kvxhost::graphics {

struct SrgbColour {
    double r, g, b;  // encoded, 0..1
    double a;        // opacity, 0..1
};

// The sRGB encoding of a linear value; values outside 0..1 are clamped, NaN gives 0.
double linearToSrgb(double linear);
// Each component so encoded; the opacity clamped to 0..1 (NaN: 0).
SrgbColour toSrgb(const gmpi_gui_api::Color& colour);

}  // namespace kvxhost::graphics
