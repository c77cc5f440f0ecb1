/*
 * Hands out the callback face for two identifiers, with a reference for the caller, and runs the
 * stored callable on the host's result.
 */
#include "MpCompletionHandler.h"

#include "InterfaceIds.h"
#include "RefPtr.h"

namespace gmpi_gui {

int32_t MpCompletionHandler::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (!(iid == gmpi::MP_IID_COMPLETION_CALLBACK || iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
    *out = static_cast<ICompletionCallback*>(this);
    addRef();
    return gmpi::RESULT_OK;
}

void MpCompletionHandler::notifyCompletion(int32_t result) noexcept {
    // Taken first, so a callable that drops every other reference cannot free this object
    // mid-call.
    const auto keepAlive = gmpi_sdk::RefPtr<MpCompletionHandler>::retain(this);
    if (!callable_) return;
    try {
        callable_(result);
    } catch (...) {
        // A completion that failed (e.g. out of memory) changes nothing more.
    }
}

}  // namespace gmpi_gui
