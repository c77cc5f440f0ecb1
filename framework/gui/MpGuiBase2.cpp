/*
 * Implements the second-generation GUI base: one face answers three interface ids, attachHost
 * keeps three host references of which host_ carries the pin traffic, and the host's values and
 * notifications pass to the GuiPinOwner registry. Context-menu and tooltip slots answer
 * RESULT_FAIL until a derived class overrides them.
 */
#include "MpGuiBase2.h"

#include "InterfaceIds.h"

namespace gmpi_sdk {

MpGuiBase2::~MpGuiBase2() {
    guiHost_.reset();
    guiHost2_.reset();
    host_.reset();
}

int32_t MpGuiBase2::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (iid == gmpi::MP_IID_USER_INTERFACE2 || iid == gmpi::MP_IID_USER_INTERFACE2B || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<gmpi::IMpUserInterface2B*>(this);
        // The caller owns the added reference and must release it.
        addRef();
        return gmpi::RESULT_OK;
    }
    return gmpi::RESULT_UNSUPPORTED;
}

int32_t MpGuiBase2::attachHost(gmpi::IMpUnknown* host) noexcept {
    // A null host returns before any put(), so an earlier binding stays in place.
    if (host == nullptr) return gmpi::RESULT_FAIL;
    // Attaching again replaces the earlier binding (put() releases what was held).
    host->queryInterface(gmpi::MP_IID_GUI_HOST2, host_.put());
    host->queryInterface(gmpi::MP_IID_GUI_HOST, guiHost_.put());
    host->queryInterface(gmpi::MP_IID_GUI_HOST2, guiHost2_.put());
    // Only host_ decides the result: a host with IGuiHost but no IGuiHost2 gets
    // RESULT_UNSUPPORTED, though guiHost_ stays bound.
    return host_ ? gmpi::RESULT_OK : gmpi::RESULT_UNSUPPORTED;
}

int32_t MpGuiBase2::receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept {
    return deliverPinValue(pin, voice, size, data);
}

int32_t MpGuiBase2::pinUpdated(int32_t pin, int32_t voice) noexcept { return notifyPin(pin, voice); }

int32_t MpGuiBase2::fillContextMenu(float, float, gmpi::IMpUnknown*) noexcept { return gmpi::RESULT_FAIL; }
int32_t MpGuiBase2::contextItemChosen(int32_t) noexcept { return gmpi::RESULT_FAIL; }
int32_t MpGuiBase2::queryToolTip(float, float, gmpi::IMpUnknown*) noexcept { return gmpi::RESULT_FAIL; }

int32_t MpGuiBase2::transmitPinValue(int32_t pinIndex, int32_t size, const void* data, int32_t voice) noexcept {
    // RESULT_FAIL before a successful attachHost, since host_ is null then.
    gmpi::IGuiHost2* const host = host_.get();
    return host != nullptr ? host->transmitPinValue(pinIndex, size, data, voice) : gmpi::RESULT_FAIL;
}

}  // namespace gmpi_sdk
