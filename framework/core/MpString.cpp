#include "MpString.h"

#include "InterfaceIds.h"

namespace gmpi_sdk {

int32_t MpString::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    if (iid == gmpi::MP_IID_STRING || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<gmpi::IString*>(this);
        return gmpi::RESULT_OK;  // addRef is a no-op on a plain value
    }
    *out = nullptr;
    return gmpi::RESULT_UNSUPPORTED;
}

int32_t MpString::assign(const char* bytes, int32_t count) noexcept {
    if (count < 1 || bytes == nullptr) {
        text_.clear();
        return gmpi::RESULT_OK;
    }
    try {
        text_.assign(bytes, static_cast<size_t>(count));
    } catch (...) {
        text_.clear();
        return gmpi::RESULT_FAIL;  // out of memory must not escape the slot
    }
    return gmpi::RESULT_OK;
}

}  // namespace gmpi_sdk
