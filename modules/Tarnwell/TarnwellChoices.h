// Tarnwell's reading of an item list: finding the chosen entry, counting the entries,
// and the flags each entry gets in the choice menu. Pure functions over the list text.
//
// Marker entries are four equal characters at the start of the text: "----" a separator,
// "<<<<" the end of a submenu, ">>>>" the start of one (titled by the rest of the text),
// "||||" a new column. Markers count as entries but are never a shown choice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell {

// The marker character of an entry ('-', '<', '>' or '|'), or 0 for a plain entry.
char16_t markerOf(std::u16string_view text) noexcept;

struct Choice {
    bool found = false;
    std::u16string text;
};

// The first entry whose id is id and that is not a marker. Ranges are answered without a
// walk (a range may hold 2^31 entries).
Choice findChoice(const std::u16string& list, int32_t id);

// Range: |last - first| + 1; explicit list: 0 when empty, else 1 + the commas after the
// first character. Never more than the largest 32-bit count.
int32_t countEntries(const std::u16string& list);

// One menu entry: its text (a submenu's title for ">>>>"), id and flags
// (2 new column, 4 ticked, 8 separator, 0x10 opens a submenu, 0x20 closes it).
struct MenuEntry {
    std::u16string text;
    int32_t id;
    int32_t flags;
};

enum MenuFlags : int32_t {
    menuNewColumn = 2,
    menuTicked = 4,
    menuSeparator = 8,
    menuSubmenu = 0x10,
    menuEndSubmenu = 0x20,
};

// A menu shows at most this many entries of a list: a range can name 2^31 of them,
// more than any host can show or this thread could walk.
constexpr int32_t maxMenuEntries = 10000;

// Calls add(MenuEntry) for each entry of the list in order, at most maxMenuEntries. A
// column holds 32 entries; a "||||" marker starts a new one, a ">>>>" marker restarts
// the count.
template <class Add>
void forEachMenuEntry(const std::u16string& list, int32_t choice, Add&& add);

}  // namespace tarnwell

#include "ItemListIterator.h"

namespace tarnwell {

template <class Add>
void forEachMenuEntry(const std::u16string& list, int32_t choice, Add&& add) {
    gmpi_sdk::ItemListIterator it(list);
    int32_t column = 0;
    int32_t shown = 0;
    for (it.first(); it.valid() && shown < maxMenuEntries; it.next(), ++shown) {
        MenuEntry entry{it.text(), it.id(), it.id() == choice ? menuTicked : 0};
        if (column == 32) {
            entry.flags |= menuNewColumn;
            column = 1;
        } else {
            ++column;
        }
        switch (markerOf(entry.text)) {
            case u'-': entry.flags |= menuSeparator; break;
            case u'<': entry.flags |= menuEndSubmenu; break;
            case u'|':
                entry.flags |= menuNewColumn;
                column = 1;
                break;
            case u'>':
                entry.flags = menuSubmenu;
                entry.text.erase(0, 4);
                column = 0;
                break;
            default: break;
        }
        add(entry);
    }
}

}  // namespace tarnwell
