/*
 * Hands out this host's GUI interfaces according to the two offer flags and offers no resources.
 * It also wraps the pin-value and processor-message slots so that any exception from the derived
 * host comes back as RESULT_FAIL.
 */
#include "GuiHostObject.h"

#include "InterfaceIds.h"

namespace kvxhost {

int32_t GuiHostObject::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    // IMpUnknown resolves to IGuiHost2 first, and to IGuiHost only when IGuiHost2 is withheld.
    // With both flags false, every query answers RESULT_UNSUPPORTED and leaves *out null.
    if (iid == gmpi::MP_IID_GUI_HOST2 && offerGuiHost2)
        *out = static_cast<gmpi::IGuiHost2*>(this);
    else if (iid == gmpi::MP_IID_GUI_HOST && offerGuiHost)
        *out = static_cast<gmpi::IGuiHost*>(this);
    else if (iid == gmpi::MP_IID_UNKNOWN && offerGuiHost2)
        *out = static_cast<gmpi::IGuiHost2*>(this);
    else if (iid == gmpi::MP_IID_UNKNOWN && offerGuiHost)
        *out = static_cast<gmpi::IGuiHost*>(this);
    if (*out == nullptr) return gmpi::RESULT_UNSUPPORTED;
    // Counted only when a pointer is actually handed out, so leakedRefs returns to 0 once the
    // library releases each one.
    refs_.taken();
    return gmpi::RESULT_OK;
}

int32_t GuiHostObject::findResourcePath(const char*, const char*, gmpi::IMpUnknown*) noexcept {
    return gmpi::RESULT_FAIL;
}

int32_t GuiHostObject::openFile(const char*, gmpi::IMpUnknown** out) noexcept {
    if (out != nullptr) *out = nullptr;
    return gmpi::RESULT_FAIL;
}

int32_t GuiHostObject::transmit(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) noexcept {
    try {
        return onPinValue(face, pin, size, data, voice);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t GuiHostObject::message(GuiHostFace face, int32_t id, int32_t size, const void* data) noexcept {
    try {
        return onProcessorMessage(face, id, size, data);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

}  // namespace kvxhost
