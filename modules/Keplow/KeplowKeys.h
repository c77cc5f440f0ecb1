// The geometry of Keplow's one-octave keyboard, as pure functions so that the table of
// keys can be checked on its own. Key indexes are half steps above C (0 C ... 11 B).
//
// Drawing stretches the seven white keys over the control's width (w / 7 each) and
// gives the five black keys a fixed size; hit testing uses a fixed white-key width of
// 14.57 and a black-key box of its own. The two agree when the control is 102 wide.
#pragma once

#include <cmath>
#include <cstdint>

#include "DrawingTypes.h"

namespace keplow {

constexpr int32_t whiteKeys[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int32_t blackKeys[5] = {1, 3, 6, 8, 10};
// The white slot after which each black key sits.
constexpr int32_t blackKeySlots[5] = {0, 1, 3, 4, 5};

// White key in slot i (0..6) of a control w wide (white key width m = w / 7) and h high.
inline gmpi::Rect whiteKeyRect(int32_t slot, float m, float h) noexcept {
    const float left = static_cast<float>(slot) * m;
    return {left - 0.57f, -0.57f, left + m - 0.57f, h - 0.57f};
}

// Black key j (0..4), 11.17 wide and 9 high whatever the control's size.
inline gmpi::Rect blackKeyRect(int32_t j, float m) noexcept {
    const float left = static_cast<float>(blackKeySlots[j] + 1) * m - 5.585f;
    return {left, -0.57f, left + 11.17f, 8.43f};
}

// The key under (x, y) in the control's own coordinates, or -1 for none. Black keys
// first; then the white slot x / 14.57 truncated toward zero, when it is 0..6 (the
// white keys do not look at y). NaN and infinite positions hit nothing.
inline int32_t keyAt(float x, float y) noexcept {
    for (int32_t j = 0; j < 5; ++j) {
        const float b = static_cast<float>(blackKeySlots[j] + 1) * 14.57f - 5.535f;
        if (b <= x && x <= b + 11.07f && 0.0f <= y && y <= 8.57f) return blackKeys[j];
    }
    const float n = std::trunc(x * 0.06863418f);
    if (n >= 0.0f && n <= 6.0f) return whiteKeys[static_cast<int32_t>(n)];
    return -1;
}

}  // namespace keplow
