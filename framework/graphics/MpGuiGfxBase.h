// MpGuiGfxBase: the base of every GUI that draws on the host's panel and takes pointer
// input. It is an MpGuiBase2 (GUI pins, the GUI host binding) with a second face, the
// graphics interface IMpGraphics4, answered for all four graphics identifiers. Both
// faces share one reference count (RefCounted): the last release through either face
// destroys the object.
//
// attachHost also obtains the host's IGraphicsHost, which the controls use for redraws,
// layout requests, pointer capture and popup menus; it is released at destruction. A
// host without it cannot show a graphics GUI, but the object still works on its pins:
// the host helpers below do nothing (and answer "not captured") while it is missing.
//
// Defaults: measure asks for the available size (at least 1 x 1); arrange keeps the
// rectangle and asks for a redraw when it changed; the whole rectangle is active
// (hitTest 0, and the pointer events answer hitTest); no tooltip, wheel or hover.
//
// Threads: every slot is [UI thread]; nothing here locks.
#pragma once

#include <cstdint>

#include "DrawingTypes.h"
#include "HostInterfaces.h"
#include "IMpGraphics.h"
#include "MpGuiBase2.h"
#include "RefCounted.h"
#include "RefPtr.h"

namespace gmpi_gui {

namespace detail {
/// The two faces a drawn GUI shows the host; RefCounted serves addRef and release of both.
class GfxGuiFaces : public gmpi_sdk::MpGuiBase2, public gmpi_gui_api::IMpGraphics4 {};
}  // namespace detail

/// The base of every GUI that draws on the panel and takes pointer input: derive from it,
/// override render and the pointer handlers, register with registerGui. [UI thread] Every
/// slot is called on the host's user-interface thread.
class MpGuiGfxBase : public gmpi_sdk::RefCounted<detail::GfxGuiFaces> {
public:
    using Point = gmpi_gui_api::Point;  ///< a point in the control's own coordinates
    using Rect = gmpi_gui_api::Rect;    ///< a rectangle in the control's own coordinates
    using Size = gmpi_gui_api::Size;    ///< a size in panel units

    /// [UI thread] A GUI registers its pins in its own constructor.
    MpGuiGfxBase() = default;
    /// [UI thread] Releases the graphics host; runs at the last release.
    ~MpGuiGfxBase() override;

    /// Both faces: the four graphics identifiers give the IMpGraphics4 face; the GUI
    /// identifiers and IMpUnknown give the primary face (as MpGuiBase2 answers them).
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    /// Obtains IGraphicsHost, then binds the GUI host and the pins; answers what the
    /// GUI binding answers. Attaching again replaces the earlier binding.
    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override;

    /// [UI thread] The size the control wants when offered `available`: by default that
    /// size, at least 1 x 1.
    int32_t measure(Size available, Size* desired) noexcept override;
    /// [UI thread] The control's place; layoutRect() keeps it, and a change asks for a redraw.
    int32_t arrange(const Rect* finalRect) noexcept override;
    /// [UI thread] Draws into `context` (make a DrawingContext of it), in the control's own
    /// coordinates; the default draws nothing. Keep no drawing object past the call.
    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    /// [UI thread] A press at `point`; flags 0x10 is the primary button. Default: hitTest.
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    /// [UI thread] A move, pressed or not. Default: hitTest.
    int32_t onPointerMove(int32_t flags, Point point) noexcept override;
    /// [UI thread] A release. Default: hitTest.
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;
    /// [UI thread] RESULT_OK where the control takes the pointer; default: everywhere.
    int32_t hitTest(Point point) noexcept override;
    /// [UI thread] The tooltip text at a point; default: none.
    int32_t queryToolTip(Point point, gmpi::IMpUnknown* text) noexcept override;
    /// [UI thread] As hitTest, knowing the pointer's flags.
    int32_t hitTestFlags(int32_t flags, Point point) noexcept override;
    /// [UI thread] A wheel turn, 120 a notch; default: not taken.
    int32_t onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept override;
    /// [UI thread] The pointer came over the control (1) or left it (0); default: ignored.
    int32_t setPointerOver(int32_t isOver) noexcept override;
    /// [UI thread] Where the control draws, in its own coordinates: its layout rectangle.
    int32_t getDrawArea(Rect* area) noexcept override;

    /// The GUI face's tooltip slot (position as two floats) stays MpGuiBase2's.
    using gmpi_sdk::MpGuiBase2::queryToolTip;

protected:
    /// [UI thread] The host's graphics services, null before attachHost or when the host has none.
    gmpi::IGraphicsHost* getGraphicsHost() const noexcept { return graphicsHost_.get(); }
    /// [UI thread] The rectangle of the last arrange (all zero before the first), as given.
    const Rect& layoutRect() const noexcept { return layoutRect_; }

    /// [UI thread] invalidateRect(null): redraw the whole control.
    void invalidate() const;
    /// [UI thread] Takes the pointer: moves and the release reach this control wherever
    /// they are, until releaseCapture. Call from onPointerDown.
    void setCapture() const;
    /// [UI thread] Gives the pointer back; call from onPointerUp.
    void releaseCapture() const;
    /// [UI thread] getCapture into a variable cleared first: true while this control holds the pointer.
    bool isCaptured() const;

    /// [UI thread] Runs body, turning an exception into RESULT_FAIL: no exception leaves a slot.
    template <class Body>
    static int32_t guarded(Body&& body) noexcept {
        try {
            return body();
        } catch (...) {
            return gmpi::RESULT_FAIL;
        }
    }

private:
    gmpi_sdk::RefPtr<gmpi::IGraphicsHost> graphicsHost_;
    Rect layoutRect_{0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace gmpi_gui
