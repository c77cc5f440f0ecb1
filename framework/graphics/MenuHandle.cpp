#include "MenuHandle.h"

#include <utility>

namespace gmpi_gui {

bool MenuHandle::create(gmpi::IGraphicsHost* host, const gmpi::Rect& rect) {
    reset();
    if (host == nullptr) return false;
    gmpi::IMpUnknown* created = nullptr;
    host->createPopupMenu(&rect, &created);
    menu_ = gmpi_sdk::RefPtr<gmpi::IPopupMenu>::adopt(static_cast<gmpi::IPopupMenu*>(created));
    return static_cast<bool>(menu_);
}

void MenuHandle::setMenuAlignment(int32_t alignment) const {
    if (menu_) menu_->setMenuAlignment(alignment);
}

void MenuHandle::appendItem(const char* textUtf8, int32_t id, int32_t flags) const {
    if (menu_) menu_->appendItem(textUtf8, id, flags);
}

int32_t MenuHandle::showMenu(MpCompletionHandler::Callable callable) {
    if (!menu_) return gmpi::RESULT_FAIL;
    handler_ = gmpi_sdk::RefPtr<MpCompletionHandler>::adopt(new MpCompletionHandler(std::move(callable)));
    // A host may complete a (modal) menu before showMenu returns, and the completion may
    // let this handle go: the call keeps its own references to both.
    const auto menu = menu_;
    const auto handler = handler_;
    return menu->showMenu(static_cast<ICompletionCallback*>(handler.get()));
}

int32_t MenuHandle::chosenItemId() const { return menu_ ? menu_->chosenItemId() : 0; }

void MenuHandle::reset() noexcept {
    menu_.reset();
    handler_.reset();
}

}  // namespace gmpi_gui
