// The tables are filled with the sRGB constants folded with the division by 255
// (0.0037171266610909765 = 1/(255 * 1.055), 0.05213270142180095 = 0.055/1.055,
// 0.0003035269835488375 = 1/(255 * 12.92)), in double precision, each entry rounded to
// float once, so that every library fills bit-identical tables.
#include "ColourTables.h"

#include <cmath>

namespace gmpi_gui {
namespace detail {

float colourTables[3 * 256];

namespace {

constexpr double oneOver255 = 0.00392156862745098;
constexpr double srgbThreshold = 0.0404482362771082;

float srgbDecode(double code) {
    const double c = code * oneOver255;
    if (c > srgbThreshold) return static_cast<float>(std::pow(code * 0.0037171266610909765 + 0.05213270142180095, 2.4));
    return static_cast<float>(code * 0.0003035269835488375);
}

struct Filler {
    Filler() noexcept {
        float* toLinearEntries = colourTables;
        float* gammaEntries = colourTables + 256;
        float* midpointEntries = colourTables + 512;
        toLinearEntries[0] = gammaEntries[0] = midpointEntries[0] = 0.0f;
        for (int i = 1; i < 256; ++i) {
            const double code = static_cast<double>(i);
            gammaEntries[i] = static_cast<float>(std::pow(code * oneOver255, 2.2));
            toLinearEntries[i] = srgbDecode(code);
            const float half = static_cast<float>(i) - 0.5f;  // the subtraction in single precision
            midpointEntries[i] = srgbDecode(static_cast<double>(half));
        }
    }
};

const Filler filledAtLoad;

}  // namespace
}  // namespace detail
}  // namespace gmpi_gui
