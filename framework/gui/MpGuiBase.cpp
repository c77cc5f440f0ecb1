/*
 * Implements the first-generation GUI base: queryInterface hands out the primary or
 * legacy-initialisation face with one added reference, host pin values and notifications pass to
 * the GuiPinOwner registry, and attachHost binds the IGuiHost references that transmitPinValue and
 * sendProcessorMessage use. Both attachHost and the destructor release those references first.
 */
#include "MpGuiBase.h"

#include "InterfaceIds.h"

namespace gmpi_sdk {

MpGuiBase_base::~MpGuiBase_base() {
    host2_.reset();
    hostAgain_.reset();
    host_.reset();
}

int32_t MpGuiBase_base::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (iid == gmpi::MP_IID_USER_INTERFACE || iid == gmpi::MP_IID_UNKNOWN)
        *out = static_cast<gmpi::IMpUserInterface*>(this);
    else if (iid == gmpi::MP_IID_LEGACY_INITIALIZATION)
        *out = static_cast<gmpi::IMpLegacyInitialization*>(this);
    else
        return gmpi::RESULT_UNSUPPORTED;
    // Each successful query adds one reference, which the caller gives back.
    addRef();
    return gmpi::RESULT_OK;
}

int32_t MpGuiBase_base::receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept {
    return deliverPinValue(pin, voice, size, data);
}

int32_t MpGuiBase_base::pinUpdated(int32_t pin, int32_t voice) noexcept { return notifyPin(pin, voice); }

int32_t MpGuiBase_base::processorMessage(int32_t, int32_t, const void*) noexcept { return 0; }

int32_t MpGuiBase_base::attachHost(gmpi::IMpUnknown* host) {
    // Attaching again replaces the earlier binding (put() releases what was held).
    host2_.reset();
    hostAgain_.reset();
    host_.reset();
    // The earlier binding is already released by then, so the instance is left unbound.
    if (host == nullptr) throw "host Interfaces not supported";
    const int32_t result = host->queryInterface(gmpi::MP_IID_GUI_HOST, host_.put());
    if (!host_) throw "host Interfaces not supported";
    host->queryInterface(gmpi::MP_IID_GUI_HOST, hostAgain_.put());
    // A host without IGuiHost2 leaves host2_ null; only the first query's result is answered.
    host->queryInterface(gmpi::MP_IID_GUI_HOST2, host2_.put());
    return result;
}

int32_t MpGuiBase_base::transmitPinValue(int32_t pinIndex, int32_t size, const void* data, int32_t voice) noexcept {
    gmpi::IGuiHost* const host = host_.get();
    // RESULT_FAIL before attachHost or after a failed one, since host_ is null then.
    return host != nullptr ? host->transmitPinValue(pinIndex, size, data, voice) : gmpi::RESULT_FAIL;
}

int32_t MpGuiBase_base::sendProcessorMessage(int32_t id, int32_t size, const void* data) {
    gmpi::IGuiHost* const host = host_.get();
    return host != nullptr ? host->sendProcessorMessage(id, size, data) : gmpi::RESULT_FAIL;
}

}  // namespace gmpi_sdk
