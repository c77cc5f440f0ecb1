// The item list iterator on the list forms, the edge cases of the text format, and
// ranges whose bounds sit at the ends of the 32-bit ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ItemListIterator.h"

using gmpi_sdk::ItemListIterator;

namespace {

// PrintTo narrows each code unit to a char, which is used only for failure messages.
struct Item {
    int32_t id;
    std::u16string text;
    bool operator==(const Item& o) const { return id == o.id && text == o.text; }
};

void PrintTo(const Item& item, std::ostream* os) {
    *os << "(" << item.id << ", \"" << std::string(item.text.begin(), item.text.end()) << "\")";
}

// Walks the whole list, checking that indexes count 0, 1, 2, ...
std::vector<Item> walk(const std::u16string& list, size_t limit = 1000) {
    // `limit` stops a list that never ends. After the loop, `valid` and a non-negative index must
    // agree, so the end is marked by a negative index.
    std::vector<Item> items;
    ItemListIterator it(list);
    for (it.first(); it.valid() && items.size() < limit; it.next()) {
        EXPECT_EQ(it.index(), static_cast<int32_t>(items.size()));
        items.push_back({it.id(), it.text()});
    }
    EXPECT_EQ(it.valid(), it.index() >= 0);
    return items;
}

struct ListCase {
    const char* name;
    std::u16string list;
    std::vector<Item> items;
};

class ItemList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ItemList, WalksTheItemsInOrder) { EXPECT_EQ(walk(GetParam().list), GetParam().items); }

// An id without `=` is one more than the previous id. In the wrap case, 99999999999 clamps to
// 2147483647, `b` wraps to the smallest id, and `c` clamps to it as well.
INSTANTIATE_TEST_SUITE_P(
    Lists, ItemList,
    ::testing::Values(
        ListCase{"Empty", u"", {}},
        ListCase{"IdsCountOnFromTheLastExplicitId", u"Off, Low=10, High", {{0, u"Off"}, {10, u"Low"}, {11, u"High"}}},
        ListCase{"EmptyItemBetweenCommas", u"A,,B", {{0, u"A"}, {1, u""}, {2, u"B"}}},
        ListCase{"TrailingCommaAddsNoItem", u"A,B,", {{0, u"A"}, {1, u"B"}}},
        ListCase{"BlanksAroundTextAndId", u"x = 5 , y", {{5, u"x"}, {6, u"y"}}},
        ListCase{"UnicodeBlanksAreTrimmed", u"\u00a0a\u3000,\tb\n", {{0, u"a"}, {1, u"b"}}},
        ListCase{"OnlyTheFirstEqualsSplits", u"a=1=2,b", {{1, u"a"}, {2, u"b"}}},
        ListCase{"IdWithoutDigitsIsZero", u"a=x,b=-,c", {{0, u"a"}, {0, u"b"}, {1, u"c"}}},
        ListCase{"NegativeIds", u"a=-3,b", {{-3, u"a"}, {-2, u"b"}}},
        ListCase{"IdsClampAndWrapAtTheEnds",
                 u"a=99999999999,b,c=-99999999999",
                 {{2147483647, u"a"}, {-2147483647 - 1, u"b"}, {-2147483647 - 1, u"c"}}},
        ListCase{"OnlyACommaIsOneEmptyItem", u",", {{0, u""}}},
        ListCase{"Range", u"range 1,4", {{1, u"1"}, {2, u"2"}, {3, u"3"}, {4, u"4"}}},
        ListCase{"RangeBackwardsHasNoItems", u"range 3,1", {}},
        ListCase{"RangeThroughZero", u"range -1,1", {{-1, u"-1"}, {0, u"0"}, {1, u"1"}}},
        ListCase{"RangeWithoutCommaDropsTheLastCharacterForHi", u"range 12", {}},
        ListCase{"RangeWithoutCommaFive", u"range 5", {}},
        ListCase{"RangeWithoutCommaReadsHiFromTheRest", u"range -2", {{-2, u"-2"}, {-1, u"-1"}, {0, u"0"}}},
        ListCase{"RangeSkipsAnyCharacterAfterTheWord", u"range_2,3", {{2, u"2"}, {3, u"3"}}},
        ListCase{"ExactlyRangeHasNoItems", u"range", {}}, ListCase{"RangeAndOneCharacterHasNoItems", u"range ", {}},
        ListCase{"RangeIsCaseSensitive", u"Range 1,3", {{0, u"Range 1"}, {1, u"3"}}},
        ListCase{"RangeAtTheLargestIdsEnds",
                 u"range 2147483646,2147483647",
                 {{2147483646, u"2147483646"}, {2147483647, u"2147483647"}}},
        ListCase{"RangeAtTheSmallestIds",
                 u"range -2147483648,-2147483647",
                 {{-2147483647 - 1, u"-2147483648"}, {-2147483647, u"-2147483647"}}},
        ListCase{"RangeBoundsBeyond32BitsClamp", u"range 99999999999,99999999999", {{2147483647, u"2147483647"}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Two `next` calls pass both items. `first` then resets the walk to index 0 from the end.
TEST(ItemListIterator, FirstRestartsTheWalk) {
    ItemListIterator it(u"a,b=7");
    it.first();
    it.next();
    it.next();
    EXPECT_FALSE(it.valid());
    it.next();
    EXPECT_FALSE(it.valid()) << "next after the end stays at the end";
    it.first();
    EXPECT_EQ(it.index(), 0);
    EXPECT_EQ(it.text(), u"a");
}

// With no bounds, "range" has a first bound above its last, so it has no items. Cutting at 2^31 -
// 1 items gives a last id of -2147483648 + 2147483646 = -2.
TEST(ItemListIterator, RangesAnswerTheirBoundsWithoutAWalk) {
    ItemListIterator small(u"range -1,1");
    EXPECT_TRUE(small.isRange());
    EXPECT_EQ(small.rangeFirst(), -1);
    EXPECT_EQ(small.rangeLast(), 1);
    EXPECT_GT(ItemListIterator(u"range").rangeFirst(), ItemListIterator(u"range").rangeLast());
    // A range of more than 2^31 - 1 ids is cut there, so the item index stays 32-bit.
    ItemListIterator huge(u"range -2147483648,2147483647");
    EXPECT_EQ(huge.rangeLast(), -2);
    EXPECT_FALSE(ItemListIterator(u"a,b").isRange());
}

// decimal and parseInt round-trip at both 32-bit ends. parseInt skips leading blanks, accepts `+`,
// and stops at the first non-digit. A sign separated from its digits gives 0, and the bounds 0 and
// 2 limit the read to the first two characters, giving 12.
TEST(ItemListIterator, DecimalAndParseAgreeAtTheEnds) {
    for (int32_t v : {0, 7, -7, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(ItemListIterator::parseInt(ItemListIterator::decimal(v)), v);
    }
    EXPECT_EQ(ItemListIterator::parseInt(u"  +12ab"), 12);
    EXPECT_EQ(ItemListIterator::parseInt(u"- 3"), 0);
    EXPECT_EQ(ItemListIterator::parseInt(u"123", 0, 2), 12);
}

}  // namespace
