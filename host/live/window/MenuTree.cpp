/*
 * Turns the flat list of items a GUI added into pages, the root plus one per submenu, lays each
 * page out in columns, and draws a page with one entry highlighted. The constructor walks the
 * items once, keeping a stack of the pages being filled, so the items after a submenu opener land
 * on its page until a close item pops it. It then calls layOut on every page. entryAt and draw
 * only read the rectangles and sizes that layOut wrote.
 */
#include "MenuTree.h"

#include <algorithm>

namespace kvxhost::live {

namespace {

constexpr float border = 1.0f;
constexpr float tickSpace = 22.0f;   // left of the text: the check mark
constexpr float arrowSpace = 24.0f;  // right of the text: a submenu's arrow
// A column is never narrower than this, even when all its texts are shorter.
constexpr float minimumColumn = 60.0f;

const graphics::Rgba face{0xf4, 0xf4, 0xf4, 0xff};
const graphics::Rgba edge{0x70, 0x70, 0x70, 0xff};
const graphics::Rgba ink{0x20, 0x20, 0x20, 0xff};
const graphics::Rgba greyed{0xa0, 0xa0, 0xa0, 0xff};
const graphics::Rgba rule{0xc8, 0xc8, 0xc8, 0xff};
const graphics::Rgba highlight{0x35, 0x74, 0xd4, 0xff};
const graphics::Rgba highlightInk{0xff, 0xff, 0xff, 0xff};

}  // namespace

MenuTree::MenuTree(const std::vector<graphics::MenuItem>& items) {
    pages_.emplace_back();
    std::vector<int32_t> open{0};  // the pages being filled, innermost last
    for (size_t i = 0; i < items.size(); ++i) {
        const graphics::MenuItem& item = items[i];
        if ((item.flags & menuEndSubmenu) != 0) {
            // The root is never popped, so a close with no submenu open does nothing.
            if (open.size() > 1) open.pop_back();
            continue;
        }
        // place is the item's index in the whole list, close items included: for items [A, Sub, B,
        // close, C], C gets place 4.
        MenuEntry entry{item.text, item.id, item.flags, static_cast<int32_t>(i)};
        if ((item.flags & menuSubmenu) != 0) {
            // The new page's index is the page count before emplace_back appends it; with only the
            // root present, the first submenu becomes page 1.
            entry.submenu = static_cast<int32_t>(pages_.size());
            pages_[static_cast<size_t>(open.back())].entries.push_back(entry);
            pages_.emplace_back();
            open.push_back(entry.submenu);
            continue;
        }
        pages_[static_cast<size_t>(open.back())].entries.push_back(entry);
    }
    for (MenuPage& page : pages_) layOut(page);
}

void MenuTree::layOut(MenuPage& page) {
    float x = border, y = border, columnWidth = minimumColumn, height = 0;
    size_t columnStart = 0;
    // Gives every entry of the finished column that column's final width, keeps the tallest column
    // as the page height, and moves x to the next column.
    const auto closeColumn = [&](size_t end) {
        for (size_t k = columnStart; k < end; ++k) {
            page.entries[k].rect.left = x;
            page.entries[k].rect.right = x + columnWidth;
        }
        height = std::max(height, y);
        x += columnWidth;
    };
    for (size_t k = 0; k < page.entries.size(); ++k) {
        MenuEntry& entry = page.entries[k];
        // The k > columnStart test means a new-column flag on a column's first entry starts no
        // empty column.
        if ((entry.flags & menuNewColumn) != 0 && k > columnStart) {
            closeColumn(k);
            columnStart = k;
            y = border;
            columnWidth = minimumColumn;
        }
        const float h = entry.separator() ? separatorHeight : rowHeight;
        entry.rect.top = y;
        entry.rect.bottom = y + h;
        y += h;
        if (!entry.separator())
            columnWidth = std::max(columnWidth, tickSpace + textWidth(entry.text, textSize) + arrowSpace);
    }
    closeColumn(page.entries.size());
    // An empty page still gets a visible height: 1 + 10, plus the bottom border, gives 12 units.
    if (page.entries.empty()) height = border + rowHeight / 2;
    page.size = {x + border, height + border};
}

int32_t MenuTree::entryAt(int32_t page, gmpi::Point p) const {
    if (page < 0 || static_cast<size_t>(page) >= pages_.size()) return -1;
    const std::vector<MenuEntry>& entries = pages_[static_cast<size_t>(page)].entries;
    for (size_t k = 0; k < entries.size(); ++k) {
        const gmpi::Rect& r = entries[k].rect;
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return static_cast<int32_t>(k);
    }
    return -1;
}

void MenuTree::draw(HostPainter& painter, int32_t pageIndex, int32_t hovered) const {
    const MenuPage& page = pages_.at(static_cast<size_t>(pageIndex));
    painter.fill({0, 0, page.size.width, page.size.height}, face);
    painter.outline({0.5f, 0.5f, page.size.width - 0.5f, page.size.height - 0.5f}, edge);
    for (size_t k = 0; k < page.entries.size(); ++k) {
        const MenuEntry& e = page.entries[k];
        const gmpi::Rect& r = e.rect;
        // An entry at the top border but right of the left border starts a later column, so a
        // vertical rule is drawn at its left edge.
        if (k > 0 && r.top == border && r.left > border)
            painter.fill({r.left - 0.5f, r.top, r.left + 0.5f, page.size.height - border}, rule);
        if (e.separator()) {
            const float middle = (r.top + r.bottom) / 2;
            painter.fill({r.left + 4, middle - 0.5f, r.right - 4, middle + 0.5f}, rule);
            continue;
        }
        const bool enabled = (e.flags & menuDisabled) == 0;
        const bool lit = static_cast<int32_t>(k) == hovered && enabled;
        if (lit) painter.fill(r, highlight);
        const graphics::Rgba colour = lit ? highlightInk : enabled ? ink : greyed;
        if ((e.flags & menuTicked) != 0) {
            const float x = r.left + 6, y = r.top + 10;
            painter.polygon(
                {{x, y}, {x + 2.5f, y - 2.5f}, {x + 5, y}, {x + 10, y - 5}, {x + 12.5f, y - 2.5f}, {x + 5, y + 5}},
                colour);
        }
        // The text box reaches 8 units into the arrow space on the right.
        painter.text({r.left + tickSpace, r.top, r.right - arrowSpace + 8, r.bottom}, e.text, textSize, colour);
        if (e.submenu >= 0) {
            const float x = r.right - 14, y = (r.top + r.bottom) / 2;
            painter.polygon({{x, y - 4}, {x + 5, y}, {x, y + 4}}, colour);
        }
    }
}

}  // namespace kvxhost::live
