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

/// One popup menu of the graphics host and its completion handler. [UI thread] Everything
/// here, the completion included, runs on the user-interface thread.
class MenuHandle {
public:
    /// [UI thread] A handle without a menu.
    MenuHandle() = default;

    /// [UI thread] createPopupMenu with rect; releases any menu held before. False without a menu.
    bool create(gmpi::IGraphicsHost* host, const gmpi::Rect& rect);
    /// [UI thread] Where the menu opens against its rectangle, as the host numbers it.
    void setMenuAlignment(int32_t alignment) const;
    /// [UI thread] An item with its id; flags as the host's menus take them (a separator, ...).
    void appendItem(const char* textUtf8, int32_t id, int32_t flags) const;
    /// [UI thread] Shows the menu; callable runs when the user chooses or cancels. The menu's answer, or RESULT_FAIL
    /// without a menu. The completion may run before this returns and may reset this handle.
    int32_t showMenu(MpCompletionHandler::Callable callable);
    /// [UI thread] The id of the chosen item (valid once the completion reported 0); 0 without a menu.
    int32_t chosenItemId() const;
    /// [UI thread] Releases the menu and the handler.
    void reset() noexcept;

    gmpi::IPopupMenu* menu() const noexcept { return menu_.get(); }  ///< [UI thread] the menu, or null
    /// [UI thread] The menu's holder, for calls that take a reference of their own.
    const gmpi_sdk::RefPtr<gmpi::IPopupMenu>& menuRef() const noexcept { return menu_; }
    explicit operator bool() const noexcept {
        return static_cast<bool>(menu_);
    }  ///< [UI thread] whether a menu is held

private:
    gmpi_sdk::RefPtr<gmpi::IPopupMenu> menu_;
    gmpi_sdk::RefPtr<MpCompletionHandler> handler_;
};

}  // namespace gmpi_gui
