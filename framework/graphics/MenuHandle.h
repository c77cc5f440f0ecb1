// MenuHandle: one host popup menu and the completion handler that was handed to it.
//
// create asks the graphics host for a menu (null when it gives none); the item and
// alignment calls go to it; showMenu builds a new handler from the callable (replacing
// any earlier one) and hands it to the menu, which calls it later on the UI thread.
// The handle owns one reference to the menu and one to the handler; the host takes its
// own reference to the handler if it keeps it, so the handler outlives the handle when
// the host completes late. Operations on a handle without a menu do nothing.
#pragma once

#include <cstdint>

#include "HostInterfaces.h"
#include "MpCompletionHandler.h"
#include "RefPtr.h"

namespace gmpi_gui {

class MenuHandle {
public:
    MenuHandle() = default;

    // createPopupMenu with rect; releases any menu held before. False without a menu.
    bool create(gmpi::IGraphicsHost* host, const gmpi::Rect& rect);
    void setMenuAlignment(int32_t alignment) const;
    void appendItem(const char* textUtf8, int32_t id, int32_t flags) const;
    // The menu's answer, or RESULT_FAIL without a menu. The completion may run before
    // this returns and may reset this handle.
    int32_t showMenu(MpCompletionHandler::Callable callable);
    // The id of the chosen item (valid once the completion reported 0); 0 without a menu.
    int32_t chosenItemId() const;
    // Releases the menu and the handler.
    void reset() noexcept;

    gmpi::IPopupMenu* menu() const noexcept { return menu_.get(); }
    const gmpi_sdk::RefPtr<gmpi::IPopupMenu>& menuRef() const noexcept { return menu_; }
    explicit operator bool() const noexcept { return static_cast<bool>(menu_); }

private:
    gmpi_sdk::RefPtr<gmpi::IPopupMenu> menu_;
    gmpi_sdk::RefPtr<MpCompletionHandler> handler_;
};

}  // namespace gmpi_gui
