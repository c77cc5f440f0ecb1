// The user's buttons, keys and wheel as the controls read them.
#include <gtest/gtest.h>

#include <vector>

#include "InputMapping.h"

namespace {

using kvxhost::live::Modifiers;
using kvxhost::live::pointerFlags;
using kvxhost::live::WheelNotches;

// Each case is read as bits: the primary button alone is 0x10, and the three modifiers, in the
// order Modifiers lists them, add 0x10000, 0x20000 and 0x40000. With all three and the button this
// gives 0x70010, and with no button a modifier still sets its bit.
TEST(PointerFlags, PrimaryButtonAndEachModifierHaveTheirBit) {
    struct Case {
        bool primary;
        Modifiers modifiers;
        int32_t flags;
    };
    for (const Case& c : {Case{false, {}, 0}, Case{true, {}, 0x10}, Case{true, {true, false, false}, 0x10010},
                          Case{true, {false, true, false}, 0x20010}, Case{false, {false, false, true}, 0x40000},
                          Case{true, {true, true, true}, 0x70010}}) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(pointerFlags(c.primary, c.modifiers), c.flags);
    }
}

// A whole notch is a delta of 120. With quarters, the fourth 0.25 reaches 1.0 and gives 120, and
// the fifth starts again from 0.25. In "a turn back", the -0.5 drops the held 0.75, and the next
// -0.5 reaches -1, giving -120.
TEST(WheelNotches, SumsFractionsIntoWholeNotchesAndDropsThemOnATurnBack) {
    struct Case {
        const char* name;
        std::vector<double> turns;
        std::vector<int32_t> deltas;
    };
    for (const Case& c : {
             Case{"whole notches", {1, -1, 2}, {120, -120, 240}},
             Case{"quarters", {0.25, 0.25, 0.25, 0.25, 0.25}, {0, 0, 0, 120, 0}},
             Case{"thirds", {1.0 / 3, 1.0 / 3, 1.0 / 3}, {0, 0, 120}},
             Case{"a turn back drops the rest", {0.75, -0.5, -0.5}, {0, 0, -120}},
             Case{"one and a half", {1.5, 0.5}, {120, 120}},
             Case{"nothing", {0}, {0}},
         }) {
        SCOPED_TRACE(c.name);
        WheelNotches wheel;
        std::vector<int32_t> deltas;
        for (double t : c.turns) deltas.push_back(wheel.add(t));
        EXPECT_EQ(deltas, c.deltas);
    }
}

}  // namespace
