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
// The two faces a drawn GUI shows the host; RefCounted serves addRef and release of both.
class GfxGuiFaces : public gmpi_sdk::MpGuiBase2, public gmpi_gui_api::IMpGraphics4 {};
}  // namespace detail

class MpGuiGfxBase : public gmpi_sdk::RefCounted<detail::GfxGuiFaces> {
public:
    using Point = gmpi_gui_api::Point;
    using Rect = gmpi_gui_api::Rect;
    using Size = gmpi_gui_api::Size;

    MpGuiGfxBase() = default;
    ~MpGuiGfxBase() override;

    // Both faces: the four graphics identifiers give the IMpGraphics4 face; the GUI
    // identifiers and IMpUnknown give the primary face (as MpGuiBase2 answers them).
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    // Obtains IGraphicsHost, then binds the GUI host and the pins; answers what the
    // GUI binding answers. Attaching again replaces the earlier binding.
    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override;

    int32_t measure(Size available, Size* desired) noexcept override;
    int32_t arrange(const Rect* finalRect) noexcept override;
    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    int32_t onPointerMove(int32_t flags, Point point) noexcept override;
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;
    int32_t hitTest(Point point) noexcept override;
    int32_t queryToolTip(Point point, gmpi::IMpUnknown* text) noexcept override;
    int32_t hitTestFlags(int32_t flags, Point point) noexcept override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept override;
    int32_t setPointerOver(int32_t isOver) noexcept override;
    int32_t getDrawArea(Rect* area) noexcept override;

    // The GUI face's tooltip slot (position as two floats) stays MpGuiBase2's.
    using gmpi_sdk::MpGuiBase2::queryToolTip;

protected:
    // The host's graphics services, null before attachHost or when the host has none.
    gmpi::IGraphicsHost* getGraphicsHost() const noexcept { return graphicsHost_.get(); }
    // The rectangle of the last arrange (all zero before the first), as given.
    const Rect& layoutRect() const noexcept { return layoutRect_; }

    // invalidateRect(null): redraw the whole control.
    void invalidate() const;
    void setCapture() const;
    void releaseCapture() const;
    // getCapture into a variable cleared first: true while this control holds the pointer.
    bool isCaptured() const;

    // Runs body, turning an exception into RESULT_FAIL: no exception leaves a slot.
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
