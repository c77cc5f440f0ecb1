// Conversion between 8-bit sRGB codes and the linear-light floats the drawing
// interfaces take, through three tables of 256 floats filled once when the library is
// loaded (before the host can call in) and only read afterwards, so reading them needs
// no lock from any thread and no power function is evaluated after load.
//
// The tables lie one after another: toLinear at 0, gammaToLinear at +256, midpoint at
// +512 (code that walks pixels may address the second and third from the first).
//   toLinear[i]      sRGB decode of i/255
//   gammaToLinear[i] (i/255) ^ 2.2
//   midpoint[i]      sRGB decode of (i - 0.5)/255: the linear value half-way between
//                    the codes i - 1 and i (entry 0 is 0)
#pragma once

#include <cstdint>

namespace gmpi_gui {

namespace detail {
/// Filled at load by a static initialiser in ColourTables.cpp.
extern float colourTables[3 * 256];
}  // namespace detail

inline const float* toLinearTable() noexcept { return detail::colourTables; }
inline const float* gammaToLinearTable() noexcept { return detail::colourTables + 256; }
inline const float* midpointTable() noexcept { return detail::colourTables + 512; }

/// One table load each.
inline float toLinear(uint8_t code) noexcept { return detail::colourTables[code]; }
inline float gammaToLinear(uint8_t code) noexcept { return detail::colourTables[256 + code]; }

/// The sRGB code whose midpoint interval holds x: a binary search of eight strict
/// comparisons, no loop. A value exactly on a midpoint goes to the lower code; x at or
/// below midpoint[1] (negative values too) gives 0, above midpoint[255] gives 255, and
/// NaN fails every comparison and gives 0.
inline uint8_t linearToSrgbByte(float x) noexcept {
    const float* m = detail::colourTables + 512;
    unsigned index = x > m[128] ? 128u : 0u;
    if (x > m[index + 64]) index += 64;
    if (x > m[index + 32]) index += 32;
    if (x > m[index + 16]) index += 16;
    if (x > m[index + 8]) index += 8;
    if (x > m[index + 4]) index += 4;
    if (x > m[index + 2]) index += 2;
    if (x > m[index + 1]) index += 1;
    return static_cast<uint8_t>(index);
}

}  // namespace gmpi_gui
