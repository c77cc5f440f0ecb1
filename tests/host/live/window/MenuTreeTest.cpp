// A menu's items as the pages a user sees: submenus, columns and entries that cannot be
// chosen, as the item flags say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuTree.h"

namespace {

using kvxhost::graphics::MenuItem;
using kvxhost::live::MenuTree;

// Collects a page's entry texts in order, so one expectation can compare everything a page shows.
std::vector<std::string> texts(const kvxhost::live::MenuPage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.entries) out.push_back(e.text);
    return out;
}

TEST(MenuTree, SubmenusBecomePagesOfTheirOwnAndKeepEachItemsPlace) {
    // As Tarnwell adds "A,>>>>More,B,<<<<,C": the submenu's title, its items, its end.
    const MenuTree tree({{"A", 0, 4}, {"More", 1, 0x10}, {"B", 2, 0}, {"<<<<", 3, 0x20}, {"C", 4, 0}});
    // Flag 0x10 on "More" opens page 1 and 0x20 closes it. The closing item becomes no entry, and
    // C falls back onto page 0 after A and More.
    ASSERT_EQ(tree.pages().size(), 2u);
    EXPECT_EQ(texts(tree.pages()[0]), (std::vector<std::string>{"A", "More", "C"}));
    EXPECT_EQ(texts(tree.pages()[1]), std::vector<std::string>{"B"});
    // The entry that opens a submenu records the page it opens, and it cannot be chosen itself.
    const auto& more = tree.pages()[0].entries[1];
    EXPECT_EQ(more.submenu, 1);
    EXPECT_FALSE(more.choosable());
    EXPECT_EQ(tree.pages()[1].entries[0].place, 2);  // what a menu step names
    // C is third on page 0 but keeps 4, its index in the flat item list, just as B keeps 2 while
    // first on page 1.
    EXPECT_EQ(tree.pages()[0].entries[2].place, 4);
}

TEST(MenuTree, AnUnmatchedEndAndAnUnclosedSubmenuAreHarmless) {
    // The leading 0x20 closes nothing and is dropped. "Sub" is never closed, yet B still lands on
    // its page, so there are two pages and no failure.
    const MenuTree tree({{"<<<<", 0, 0x20}, {"A", 1, 0}, {"Sub", 2, 0x10}, {"B", 3, 0}});
    ASSERT_EQ(tree.pages().size(), 2u);
    EXPECT_EQ(texts(tree.pages()[0]), (std::vector<std::string>{"A", "Sub"}));
    EXPECT_EQ(texts(tree.pages()[1]), std::vector<std::string>{"B"});
}

TEST(MenuTree, ANewColumnStartsBesideTheOtherAtTheTop) {
    std::vector<MenuItem> items;
    // Forty plain items; flag 2 on item 32 starts the second column, leaving 32 entries in the
    // first and 8 in the second.
    for (int32_t i = 0; i < 40; ++i) items.push_back({"Item " + std::to_string(i), i, i == 32 ? 2 : 0});
    const MenuTree tree(items);
    const auto& entries = tree.pages()[0].entries;
    EXPECT_EQ(entries[32].rect.top, entries[0].rect.top);
    EXPECT_GE(entries[32].rect.left, entries[31].rect.right);
    // The longer first column sets the page height, which is one past its last entry's bottom.
    EXPECT_EQ(tree.pages()[0].size.height, entries[31].rect.bottom + 1);
    // A point 5 pixels inside entry 33's rectangle hits that entry in the second column and
    // returns its index on the page.
    EXPECT_EQ(tree.entryAt(0, {entries[33].rect.left + 5, entries[33].rect.top + 5}), 33);
}

TEST(MenuTree, SeparatorsAndDisabledEntriesCannotBeChosen) {
    const MenuTree tree({{"A", 0, 0}, {"----", 1, 8}, {"Greyed", 2, 1}, {"Ticked", 3, 4}});
    const auto& e = tree.pages()[0].entries;
    EXPECT_TRUE(e[0].choosable());
    EXPECT_FALSE(e[1].choosable());
    EXPECT_FALSE(e[2].choosable());
    EXPECT_TRUE(e[3].choosable());
    // A separator row is drawn shorter than an ordinary entry.
    EXPECT_LT(e[1].rect.bottom - e[1].rect.top, e[0].rect.bottom - e[0].rect.top);
    // A point left of the page, at x -1, hits no entry and gives -1.
    EXPECT_EQ(tree.entryAt(0, {-1, 5}), -1);
}

}  // namespace
