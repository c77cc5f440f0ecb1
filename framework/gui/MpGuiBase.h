// MpGuiBase_base and MpGuiBase: the base of GUI instances of the first GUI interface
// generation (IMpUserInterface, registered with kind 1). Such a GUI is attached to the
// host by the factory right after creation, through IMpLegacyInitialization; it
// exchanges pin values with the host through IGuiHost and messages with its processor
// instance (sendProcessorMessage out, processorMessage in). It draws nothing.
//
// Pins, their callbacks and the registry are those of the second generation
// (GuiPinOwner, MpGuiPin, StringGuiPin); only the interface and the host path differ.
//
// attachHost throws the plain character string "host Interfaces not supported" when the
// host lacks IGuiHost: the factory's createWithHost catches it and reports RESULT_FAIL,
// with the unattached instance still handed out for the caller to release.
//
// Threads: every slot is called in the host's UI thread; the base takes no locks.
#pragma once

#include <cstdint>

#include "GuiPinOwner.h"
#include "HostInterfaces.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "RefCounted.h"
#include "RefPtr.h"

namespace gmpi_sdk {

/// The first-generation GUI's faces and host binding. [UI thread] Every slot is called on
/// the host's user-interface thread. addRef and release stay pure here; MpGuiBase counts
/// the references.
class MpGuiBase_base : public gmpi::IMpUserInterface,
                       public gmpi::IoldSchoolInitialisation,
                       public gmpi::IMpLegacyInitialization,
                       public GuiPinOwner {
public:
    /// A pin handler of a class derived from this one, called on pinUpdated.
    using PinHandlerMethod = GuiPinHandler<gmpi::IMpUserInterface>;

    /// [UI thread] A GUI registers its pins in its own constructor.
    MpGuiBase_base() = default;
    /// [UI thread] Gives back the host references; runs at the last release.
    ~MpGuiBase_base() override;

    /// Answers IMpUserInterface and IMpUnknown with the primary face and
    /// IMpLegacyInitialization with that face.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    /// One count for every face, kept by MpGuiBase.
    int32_t addRef() noexcept override = 0;
    int32_t release() noexcept override = 0;  ///< see addRef

    int32_t reservedA() noexcept override { return 0; }  ///< a reserved slot: 0
    /// [UI thread] Stores a value the host sends into the registered pin of that index.
    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override;
    /// [UI thread] A pin's value changed: calls the pin's handler.
    int32_t pinUpdated(int32_t pin, int32_t voice) noexcept override;
    /// [UI thread] Messages from the processor instance; modules override it. 0 here.
    int32_t processorMessage(int32_t id, int32_t size, const void* data) noexcept override;
    int32_t reservedB() noexcept override { return 0; }  ///< a reserved slot: 0
    int32_t reservedC() noexcept override { return 0; }  ///< a reserved slot: 0

    /// [creating thread] Both initialisation faces. Asks the host for IGuiHost, IGuiHost again and
    /// IGuiHost2, in that order, and answers the first query's result. Throws
    /// "host Interfaces not supported" when there is no IGuiHost.
    int32_t attachHost(gmpi::IMpUnknown* host) override;

    /// [UI thread] Sends a pin value through IGuiHost (slot 3); RESULT_FAIL while no host is bound.
    int32_t transmitPinValue(int32_t pinIndex, int32_t size, const void* data, int32_t voice) noexcept override;

protected:
    /// [UI thread, in the constructor] Registers pin at the next free index (0, or the
    /// largest index so far plus 1).
    void registerGuiPin(MpGuiPinBase& pin) { registerPin(nextFreePinIndex(), pin, nullptr); }
    /// [UI thread, in the constructor] As above, with a handler called on pinUpdated.
    template <class Gui>
    void registerGuiPin(MpGuiPinBase& pin, void (Gui::*handler)(int32_t voice)) {
        registerPin<gmpi::IMpUserInterface>(this, nextFreePinIndex(), pin, handler);
    }

    /// [UI thread] Bytes for the processor instance, relayed by the host to its guiMessage.
    /// RESULT_FAIL while no host is bound.
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data);

    /// [UI thread] The bound IGuiHost, null before attachHost; valid until this object is destroyed.
    gmpi::IGuiHost* getHost() const noexcept { return host_.get(); }

private:
    /// Every reference queried is given back at destruction, so the host's count
    /// returns to where it was. host_ carries the pin and message traffic.
    RefPtr<gmpi::IGuiHost> host_;
    RefPtr<gmpi::IGuiHost> hostAgain_;
    RefPtr<gmpi::IGuiHost2> host2_;
};

/// The base legacy GUI classes derive from: one reference count for every face (see
/// RefCounted), 1 after construction; the last release destroys the object.
class MpGuiBase : public RefCounted<MpGuiBase_base> {};

}  // namespace gmpi_sdk
