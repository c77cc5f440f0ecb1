#include "Srgb.h"

#include <cmath>

namespace kvxhost::graphics {

namespace {
double clampUnit(double v) { return v >= 1.0 ? 1.0 : v > 0.0 ? v : 0.0; }  // NaN fails both: 0
}  // namespace

double linearToSrgb(double linear) {
    const double x = clampUnit(linear);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

SrgbColour toSrgb(const gmpi_gui_api::Color& colour) {
    return {linearToSrgb(colour.r), linearToSrgb(colour.g), linearToSrgb(colour.b), clampUnit(colour.a)};
}

}  // namespace kvxhost::graphics
