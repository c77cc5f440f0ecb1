// GuiPinOwner: the pin registry and the pin-to-host path shared by both GUI
// generations (MpGuiBase2 here, and the legacy base on IMpUserInterface).
//
// The registry maps pin index -> pin. Pins are members of the concrete GUI class, so
// the registry never frees them. The GUI bases implement their interface slots
// receivePinValue and pinUpdated with deliverPinValue and notifyPin, and offer
// registerGuiPin to module code on top of registerPin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>

#include "IGuiPinCallback.h"
#include "MpGuiPinBase.h"

namespace gmpi_sdk {

/// The GUI pins' registry and their path to the host, shared by both GUI generations.
/// [UI thread] Not thread-safe: a worker serialises with the UI thread (SerialisedGui).
class GuiPinOwner {
public:
    GuiPinOwner() = default;
    GuiPinOwner(const GuiPinOwner&) = delete;
    GuiPinOwner& operator=(const GuiPinOwner&) = delete;
    virtual ~GuiPinOwner();

    /// Sends a pin value to the host. [UI thread, or a module's worker thread when the
    /// module serialises its pin accesses] The result is the host's.
    virtual int32_t transmitPinValue(int32_t pinIndex, int32_t size, const void* data, int32_t voice) noexcept = 0;

    /// The pin registered under index, or null.
    MpGuiPinBase* findPin(int32_t index) const noexcept;

protected:
    /// 0 for an empty registry, else the largest registered index plus 1.
    /// Throws std::length_error when that would pass the largest 32-bit index.
    int32_t nextFreePinIndex() const;

    /// Gives pin its index, this owner and the callback (may be null), then enters it
    /// under index unless the index is taken: the registry then keeps the earlier pin,
    /// and this one still transmits under the index but never hears from the host.
    void registerPin(int32_t index, MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallbackImpl> callback);

    /// registerPin with a callback that calls handler (a member function of the GUI
    /// class Gui, taking the voice) on gui; no callback when handler is null.
    template <class Interface, class Gui>
    void registerPin(Interface* gui, int32_t index, MpGuiPinBase& pin, void (Gui::*handler)(int32_t voice)) {
        static_assert(std::is_base_of<Interface, Gui>::value, "the handler must belong to a class of this GUI");
        std::unique_ptr<IGuiPinCallbackImpl> callback;
        if (handler != nullptr)
            callback =
                std::make_unique<IGuiPinCallback<Interface>>(gui, static_cast<GuiPinHandler<Interface>>(handler));
        registerPin(index, pin, std::move(callback));
    }

    /// The receivePinValue slot: stores the value in the registered pin without running
    /// its callback. RESULT_FAIL for an unknown index, a negative size, null data with a
    /// positive size, or when storing throws (an allocation failure of a text pin);
    /// RESULT_OK otherwise, whether or not the value changed. Never throws.
    int32_t deliverPinValue(int32_t index, int32_t voice, int32_t size, const void* data) noexcept;

    /// The pinUpdated slot: runs the pin's callback, if any, on every notification.
    /// RESULT_FAIL for an unknown index or when the handler throws. Never throws.
    int32_t notifyPin(int32_t index, int32_t voice) noexcept;

private:
    std::map<int32_t, MpGuiPinBase*> pins_;
};

}  // namespace gmpi_sdk
