// MpGuiBase2: the base of every GUI instance of the second GUI interface generation
// (IMpUserInterface2B, answered also as IMpUserInterface2). It binds to the host's GUI
// services, dispatches the host's pin values and notifications to the registered pins
// (GuiPinOwner) and sends the values module code assigns to them through IGuiHost2.
// It draws nothing.
//
// addRef and release stay pure here: a concrete class derives from RefCounted over its
// base (RefCounted<KvGuiInvisibleBase>, or over a base that adds faces), so that one
// count serves every face. It registers its pins in its constructor with registerGuiPin.
//
// Threads: every slot is called in the host's UI thread; the base takes no locks.
// Modules that assign pins from worker threads serialise that themselves.
#pragma once

#include <cstdint>

#include "GuiPinOwner.h"
#include "HostInterfaces.h"
#include "IMpUserInterface.h"
#include "RefPtr.h"

namespace gmpi_sdk {

/// The base of every GUI of the second generation. [UI thread] Every slot below is
/// called on the host's user-interface thread; the base takes no locks.
class MpGuiBase2 : public gmpi::IMpUserInterface2B, public GuiPinOwner {
public:
    /// A pin handler of a class derived from this one, called on pinUpdated.
    using PinHandlerMethod = GuiPinHandler<gmpi::IMpUserInterface2B>;

    /// [UI thread] A GUI registers its pins in its own constructor.
    MpGuiBase2() = default;
    /// [UI thread] Gives back the host references; runs at the last release.
    ~MpGuiBase2() override;

    /// Answers IMpUserInterface2, IMpUserInterface2B and IMpUnknown with this face.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    /// Binds the host's IGuiHost2 (for pin traffic) and keeps IGuiHost and IGuiHost2
    /// references. RESULT_UNSUPPORTED when the host has no IGuiHost2.
    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override;
    /// [UI thread] After attachHost and the pins' first values; override for set-up that
    /// needs them.
    int32_t initialize() noexcept override { return gmpi::RESULT_OK; }
    /// [UI thread] Stores a value the host sends into the registered pin of that index.
    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override;
    /// [UI thread] A reserved slot: always RESULT_FAIL.
    int32_t reservedOperation() noexcept override { return gmpi::RESULT_FAIL; }
    /// [UI thread] Adds the GUI's context-menu items to the sink; the base adds none.
    int32_t fillContextMenu(float x, float y, gmpi::IMpUnknown* sink) noexcept override;
    /// [UI thread] The user chose a context-menu item the GUI added.
    int32_t contextItemChosen(int32_t selection) noexcept override;
    /// [UI thread] The tooltip text at a point; the base has none.
    int32_t queryToolTip(float x, float y, gmpi::IMpUnknown* text) noexcept override;
    /// [UI thread] A pin's value changed: calls the pin's handler.
    int32_t pinUpdated(int32_t pin, int32_t voice) noexcept override;

    /// [UI thread, or a worker that serialises with it] Forwards to the bound IGuiHost2; RESULT_FAIL while no host is
    /// bound.
    int32_t transmitPinValue(int32_t pinIndex, int32_t size, const void* data, int32_t voice) noexcept override;

protected:
    /// [UI thread, in the constructor] Registers pin at the next free index (0, or the
    /// largest index so far plus 1).
    void registerGuiPin(MpGuiPinBase& pin) { registerPin(nextFreePinIndex(), pin, nullptr); }
    /// [UI thread, in the constructor] Registers pin at an explicit index.
    void registerGuiPin(int32_t index, MpGuiPinBase& pin) { registerPin(index, pin, nullptr); }
    /// [UI thread, in the constructor] Registers pin at the next free index, with a
    /// handler called on pinUpdated.
    template <class Gui>
    void registerGuiPin(MpGuiPinBase& pin, void (Gui::*handler)(int32_t voice)) {
        registerPin<gmpi::IMpUserInterface2B>(this, nextFreePinIndex(), pin, handler);
    }
    /// [UI thread, in the constructor] Registers pin at an explicit index, with a handler
    /// called on pinUpdated.
    template <class Gui>
    void registerGuiPin(int32_t index, MpGuiPinBase& pin, void (Gui::*handler)(int32_t voice)) {
        registerPin<gmpi::IMpUserInterface2B>(this, index, pin, handler);
    }

    /// [UI thread] The bound host, null before attachHost; valid until this object is destroyed.
    gmpi::IGuiHost2* getHost() const noexcept { return host_.get(); }

private:
    /// Each query hands out a reference, and each is given back at destruction, so the
    /// host's count returns to where it was. host_ carries the pin traffic; the other
    /// two are kept for derived classes' needs, as hosts expect them to be asked for.
    RefPtr<gmpi::IGuiHost2> host_;
    RefPtr<gmpi::IGuiHost> guiHost_;
    RefPtr<gmpi::IGuiHost2> guiHost2_;
};

}  // namespace gmpi_sdk
