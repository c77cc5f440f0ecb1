// How the user's buttons, keys and wheel become what the controls read: the pointer flags
// of the pointer and wheel steps, and wheel deltas of 120 a notch.
//
//   the primary (left) button     0x10     on its press and release, and on moves while held
//   Shift                         0x10000  Tarnwell drags Position; Glimmox leaves the wheel
//   Ctrl                          0x20000  fine adjustment: Glimmox and Strovel drag a fifth as
//                                          far (a wheel notch a tenth), Tarnwell drags Position 2
//   Alt                           0x40000  Tarnwell ignores moves
//
// The secondary (right) button opens the context menu of the control under the pointer
// (fillContextMenu), as in every desktop program; it reaches no control as a press. The
// middle button means nothing to the controls and is not passed on.
#pragma once

#include <cstdint>

#include "Window.h"

namespace kvxhost::live {

constexpr int32_t flagPrimary = 0x10;
constexpr int32_t flagShift = 0x10000;
constexpr int32_t flagControl = 0x20000;
constexpr int32_t flagAlt = 0x40000;
constexpr int32_t wheelNotch = 120;

// The flags of a pointer or wheel step: primary when the primary button is pressed,
// released or held.
int32_t pointerFlags(bool primary, const Modifiers& modifiers);

// Sums wheel turns (whole notches, or the fractions smooth scrolling gives) into whole
// notches, since the controls step by whole notches (a delta of 30 turns Tarnwell not at
// all). A turn the other way drops what was summed the first way.
class WheelNotches {
public:
    // The delta to hand on now, a multiple of 120 (0: nothing yet).
    int32_t add(double notches);
    void reset() { sum_ = 0; }

private:
    double sum_ = 0;
};

}  // namespace kvxhost::live
