// The graphics interface of a drawn GUI: layout, drawing and pointer input, in four
// versions that form one chain of single inheritance. An object answers all four
// identifiers with its IMpGraphics4 face, so only the full slot order matters to a
// host; where one version ends and the next begins is this library's choice.
//
// Points are in the coordinates of the rectangle given to arrange (a control subtracts
// that rectangle's left and top). Wheel deltas come in host units of 120 per notch.
#pragma once

#include <cstdint>

#include "DrawingTypes.h"
#include "IMpUnknown.h"

namespace gmpi_gui_api {

/// Bits of the flags passed with pointer and wheel events, named by how the controls
/// react to them; which button or key sets each is the host's business.
enum PointerFlags : int32_t {
    pointerPrimary = 0x10,       // presses and releases are acted on only with this bit
    pointerModifier1 = 0x10000,  // drag the first value, alternate wheel mode
    pointerModifier2 = 0x20000,  // drag the second value, fine wheel steps
    pointerModifier3 = 0x40000,  // moves are ignored while it is set
};

/// IMpGraphics. Slot order (0-2 from IMpUnknown), all [UI thread]:
///   3 measure        desired size for the available one
///   4 arrange        the final rectangle, in the parent's coordinates
///   5 render         draw into the drawing context offered by the argument
///   6 onPointerDown, 7 onPointerMove, 8 onPointerUp
///   9 hitTest        0 where the control takes input
///  10 queryToolTip   text into an IString provider
struct IMpGraphics : gmpi::IMpUnknown {
    /// [UI thread] desired size for the available one
    virtual int32_t measure(Size available, Size* desired) noexcept = 0;
    /// [UI thread] the final rectangle, in the parent's coordinates
    virtual int32_t arrange(const Rect* finalRect) noexcept = 0;
    /// [UI thread] draw into the drawing context offered by the argument
    virtual int32_t render(gmpi::IMpUnknown* context) noexcept = 0;
    /// [UI thread] A press; flags 0x10 is the primary button.
    virtual int32_t onPointerDown(int32_t flags, Point point) noexcept = 0;
    /// [UI thread] A move, pressed or not.
    virtual int32_t onPointerMove(int32_t flags, Point point) noexcept = 0;
    /// [UI thread] A release.
    virtual int32_t onPointerUp(int32_t flags, Point point) noexcept = 0;
    /// [UI thread] 0 where the control takes input
    virtual int32_t hitTest(Point point) noexcept = 0;
    /// [UI thread] text into an IString provider
    virtual int32_t queryToolTip(Point point, gmpi::IMpUnknown* text) noexcept = 0;

protected:
    ~IMpGraphics() = default;
};

/// IMpGraphics2:  11 hitTestFlags  [UI thread]
struct IMpGraphics2 : IMpGraphics {
    /// [UI thread] As hitTest, knowing the pointer's flags.
    virtual int32_t hitTestFlags(int32_t flags, Point point) noexcept = 0;

protected:
    ~IMpGraphics2() = default;
};

/// IMpGraphics3:  12 onMouseWheel, 13 setPointerOver (non-zero: the pointer is over it)  [UI thread]
struct IMpGraphics3 : IMpGraphics2 {
    /// [UI thread] A wheel turn, 120 a notch.
    virtual int32_t onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept = 0;
    /// [UI thread] Non-zero: the pointer is over the control.
    virtual int32_t setPointerOver(int32_t isOver) noexcept = 0;

protected:
    ~IMpGraphics3() = default;
};

/// IMpGraphics4:  14 getDrawArea  the rectangle of the last arrange  [UI thread]
struct IMpGraphics4 : IMpGraphics3 {
    /// [UI thread] The rectangle of the last arrange.
    virtual int32_t getDrawArea(Rect* area) noexcept = 0;

protected:
    ~IMpGraphics4() = default;
};

}  // namespace gmpi_gui_api
