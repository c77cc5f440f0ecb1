// PopupMenu: a popup menu a GUI made with createPopupMenu. The host shows no window: a
// shown menu waits, with its items, until the host's script chooses one of them (or
// cancels), which it does later, on the UI thread, as a user would.
//
// showMenu takes an ICompletionCallback (queried from the object given), keeps a
// reference to it, and the menu counts as shown until complete() reports the result
// to it and lets it go. complete() with an id reports 0 and makes chosenItemId answer
// that id; cancel() reports -1. A menu shown again replaces its callback (the earlier
// one is told -1). Menus are counted like other drawing objects: the last release
// deletes one, and a host that still shows a menu keeps its own reference to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GraphicsLog.h"
#include "HostInterfaces.h"
#include "RefPtr.h"

namespace gmpi_gui {
struct ICompletionCallback;
}

namespace kvxhost::graphics {

// An item's flag that makes it a separator, which cannot be chosen.
constexpr int32_t menuSeparator = 8;

struct MenuItem {
    std::string text;
    int32_t id;
    int32_t flags;  // 2 new column, 4 ticked, 8 separator, 0x10 opens a submenu, 0x20 closes it
};

class PopupMenu final : public gmpi::IPopupMenu {
public:
    PopupMenu(std::shared_ptr<GraphicsLog> log, const gmpi::Rect& rect);

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return ++refs_; }
    int32_t release() noexcept override;
    int32_t appendItem(const char* text, int32_t id, int32_t flags) noexcept override;
    int32_t setMenuAlignment(int32_t alignment) noexcept override;
    int32_t showMenu(gmpi::IMpUnknown* callback) noexcept override;
    int32_t chosenItemId() noexcept override { return chosen_; }

    bool shown() const { return callback_ != nullptr; }
    int32_t refs() const { return refs_; }
    const std::vector<MenuItem>& items() const { return items_; }
    const gmpi::Rect& rect() const { return rect_; }
    int32_t alignment() const { return alignment_; }
    // Reports the choice (0) to the callback; false when the menu is not shown or has
    // no item of that id (the menu stays shown then).
    bool complete(int32_t itemId);
    // Reports -1 (nothing chosen); false when the menu is not shown.
    bool cancel();
    // Told each time the menu is shown.
    std::function<void(const PopupMenu&)> onShown;

private:
    ~PopupMenu();
    void finish(int32_t result);

    std::shared_ptr<GraphicsLog> log_;
    gmpi::Rect rect_;
    std::vector<MenuItem> items_;
    int32_t alignment_ = 0;
    int32_t chosen_ = 0;
    int32_t refs_ = 1;
    gmpi_gui::ICompletionCallback* callback_ = nullptr;  // with our reference while shown
};

}  // namespace kvxhost::graphics
