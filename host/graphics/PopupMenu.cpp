/*
 * A popup menu that gathers items, waits for one choice and reports it through a completion
 * callback. showMenu keeps the callback's completion interface and calls onShown. The host then
 * calls complete or cancel, and finish notifies the callback with 0 or -1 and releases it. The
 * menu deletes itself when release brings refs_ to zero.
 */
#include "PopupMenu.h"

#include "ICompletionCallback.h"
#include "InterfaceIds.h"

namespace kvxhost::graphics {

PopupMenu::PopupMenu(std::shared_ptr<GraphicsLog> log, const gmpi::Rect& rect) : log_(std::move(log)), rect_(rect) {}

PopupMenu::~PopupMenu() {
    if (callback_ != nullptr) callback_->release();
}

int32_t PopupMenu::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    // Only the base unknown interface is answered; any other ID gives unsupported with out left
    // null.
    if (!(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
    *out = static_cast<gmpi::IPopupMenu*>(this);
    ++refs_;
    return gmpi::RESULT_OK;
}

int32_t PopupMenu::release() noexcept {
    if (--refs_ > 0) return refs_;
    delete this;
    return 0;
}

int32_t PopupMenu::appendItem(const char* text, int32_t id, int32_t flags) noexcept {
    try {
        items_.push_back({text != nullptr ? text : "", id, flags});
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t PopupMenu::setMenuAlignment(int32_t alignment) noexcept {
    alignment_ = alignment;
    return gmpi::RESULT_OK;
}

int32_t PopupMenu::showMenu(gmpi::IMpUnknown* callback) noexcept {
    if (callback == nullptr) {
        log_->add("showMenu without a completion callback is ignored");
        return gmpi::RESULT_FAIL;
    }
    gmpi_sdk::RefPtr<gmpi_gui::ICompletionCallback> completion;
    callback->queryInterface(gmpi::MP_IID_COMPLETION_CALLBACK, completion.put());
    if (!completion) {
        log_->add("showMenu with an object that is no completion callback is ignored");
        return gmpi::RESULT_FAIL;
    }
    // A second showMenu while one is pending first cancels the earlier callback with -1.
    if (callback_ != nullptr) finish(-1);
    callback_ = completion.detach();
    if (onShown) onShown(*this);
    return gmpi::RESULT_OK;
}

bool PopupMenu::complete(int32_t itemId) {
    if (callback_ == nullptr) return false;
    for (const MenuItem& item : items_) {
        // An ID not in the list, or a separator's ID, returns false and leaves the menu waiting.
        if (item.id == itemId && (item.flags & menuSeparator) == 0) {
            chosen_ = itemId;
            finish(0);
            return true;
        }
    }
    return false;
}

bool PopupMenu::cancel() {
    if (callback_ == nullptr) return false;
    finish(-1);
    return true;
}

void PopupMenu::finish(int32_t result) {
    gmpi_gui::ICompletionCallback* callback = callback_;
    // Cleared before notifying, so a showMenu, complete or cancel made from inside the callback
    // sees no pending callback.
    callback_ = nullptr;
    addRef();  // the callback may release the menu's last other reference
    callback->notifyCompletion(result);
    callback->release();
    release();
}

}  // namespace kvxhost::graphics
