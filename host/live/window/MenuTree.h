// MenuTree: a menu's items (as a GUI added them to a popup menu or a context menu) as the
// pages a user sees: the root, and one page per submenu, each laid out in columns.
//
// What the item flags say:
//   1     disabled: shown greyed, cannot be chosen (no library of ours sets it; hosts do)
//   2     the item starts a new column, at its top
//   4     ticked: shown with a check mark
//   8     a separator line; its text is not shown and it cannot be chosen
//   0x10  the item opens a submenu, titled by its text; the items after it belong to it
//   0x20  the item closes the current submenu; it is not shown itself
// A close without an open submenu is ignored; submenus still open at the end close there.
//
// Sizes are in units (the canvas's scale makes them pixels), like the panel's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Geometry.h"
#include "HostPainter.h"
#include "PopupMenu.h"

namespace kvxhost::live {

constexpr int32_t menuDisabled = 1;
constexpr int32_t menuNewColumn = 2;
constexpr int32_t menuTicked = 4;
constexpr int32_t menuSeparator = 8;
constexpr int32_t menuSubmenu = 0x10;
constexpr int32_t menuEndSubmenu = 0x20;

struct MenuEntry {
    std::string text;
    int32_t id = 0;
    int32_t flags = 0;
    int32_t place = 0;            // its place among the items as added: what a menu step names
    int32_t submenu = -1;         // the page it opens, or -1
    gmpi::Rect rect{0, 0, 0, 0};  // on its page
    bool separator() const { return (flags & menuSeparator) != 0; }
    bool choosable() const { return !separator() && (flags & menuDisabled) == 0 && submenu < 0; }
};

struct MenuPage {
    std::vector<MenuEntry> entries;
    gmpi::Size size{0, 0};
};

class MenuTree {
public:
    static constexpr float rowHeight = 20.0f;
    static constexpr float separatorHeight = 9.0f;
    static constexpr float textSize = 13.0f;

    explicit MenuTree(const std::vector<graphics::MenuItem>& items);

    const std::vector<MenuPage>& pages() const { return pages_; }
    // The entry of the page at the point (page units), or -1 (a separator counts: it is
    // under the pointer, though it cannot be chosen).
    int32_t entryAt(int32_t page, gmpi::Point point) const;
    // The page drawn at the painter's origin, the hovered entry (or -1) highlighted.
    void draw(HostPainter& painter, int32_t page, int32_t hovered) const;

private:
    void layOut(MenuPage& page);
    std::vector<MenuPage> pages_;
};

}  // namespace kvxhost::live
