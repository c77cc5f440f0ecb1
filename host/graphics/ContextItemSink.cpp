/*
 * Answers a GUI's interface queries and keeps each context-menu item it adds, in call order. Null
 * text is kept as an empty string, and a failed allocation becomes RESULT_FAIL instead of an
 * exception.
 */
#include "ContextItemSink.h"

#include "InterfaceIds.h"

namespace kvxhost::graphics {

int32_t ContextItemSink::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (!(iid == gmpi::MP_IID_CONTEXT_ITEM_SINK) && !(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
    *out = static_cast<gmpi::IContextItemSink*>(this);
    // The reference handed out is counted, so one a library never releases shows in leakedRefs.
    refs_.taken();
    return gmpi::RESULT_OK;
}

int32_t ContextItemSink::addContextItem(const char* text, int32_t id, int32_t flags) noexcept {
    try {
        items_.push_back({text != nullptr ? text : "", id, flags});
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

}  // namespace kvxhost::graphics
