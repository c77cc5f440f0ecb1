// Conversions the skinned controls make between floats from the host (pointer positions,
// pin values, metadata numbers) and the integers of frame offsets and pixel indexes.
// Every float that reaches them may be NaN, infinite or far outside 32 bits, so none is
// converted to an integer type without a range check (that conversion would be undefined).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace gmpi_gui {

/// v limited to 0..1; NaN gives 0.
inline float clampUnit(float v) noexcept { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

/// trunc(v) as an integer, saturated at +-2^40 (enough for any product with a 32-bit
/// factor to stay exact in 64 bits); NaN gives 0.
inline int64_t truncSaturated(float v) noexcept {
    constexpr float limit = 1099511627776.0f;  ///< 2^40
    if (!(v == v)) return 0;
    if (v >= limit) return int64_t{1} << 40;
    if (v <= -limit) return -(int64_t{1} << 40);
    return static_cast<int64_t>(v);
}

/// v as a 32-bit integer, saturated at the range's ends; NaN gives 0.
inline int32_t saturateInt32(double v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline int32_t saturateInt32(int64_t v) noexcept {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

/// Frames of an image height h cut into frames of height frameHeight: a frame height of 0
/// makes the whole image one frame. Saturated at the largest 32-bit count.
inline int32_t frameCount(uint32_t h, uint32_t frameHeight) noexcept {
    if (frameHeight == 0) return 1;
    return saturateInt32(static_cast<int64_t>(h / frameHeight));
}

}  // namespace gmpi_gui
