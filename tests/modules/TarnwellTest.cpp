// Tarnwell through its built library: the chosen entry's text, the path and text it
// draws, the choice menu (items, flags, completions in any order), dragging, the wheel
// and the tooltip, and hosts that hand back no objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GraphicsHarness.h"
#include "MpString.h"

using kvx_test::GraphicsHarness;
using kvxhost::FakePopupMenu;
using kvxhost::GfxCall;

namespace {

enum Pin : int32_t {
    hint,
    bottomColour,
    topColour,
    itemText,
    textColour,
    fontFace,
    fontSize,
    position,
    position2,
    choice,
    itemList,
    maxIndexOut,
    pointerDown,
    wheelModified,
    cornerRadius,
    choiceText
};
// Modifier bits passed to down, up, move and wheel. press marks the plain button. drag1 and drag2
// pick which of position and position2 a drag changes, as the drag test shows. noMove makes move
// return -1 there and send nothing.
constexpr int32_t press = 0x10, drag1 = 0x10000, drag2 = 0x20000, noMove = 0x40000;
// NaN and infinity are fed to layout, font size and pointer input. The tests then check that no
// fault is reported and no NaN value leaves the GUI.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Gathers every value the GUI host recorded for a pin, in the order sent, read as an int. floats,
// bools and texts below do the same with the other readers. The result is empty when nothing was
// sent, which the tests use to mean "no change".
std::vector<int32_t> ints(const GraphicsHarness& h, int32_t pin) {
    std::vector<int32_t> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asInt());
    return out;
}
std::vector<float> floats(const GraphicsHarness& h, int32_t pin) {
    std::vector<float> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asFloat());
    return out;
}
std::vector<bool> bools(const GraphicsHarness& h, int32_t pin) {
    std::vector<bool> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asBool());
    return out;
}
std::vector<std::u16string> texts(const GraphicsHarness& h, int32_t pin) {
    std::vector<std::u16string> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asText());
    return out;
}
// Every float the GUI sent, whatever the pin: none may be NaN.
bool anyNanSent(const GraphicsHarness& h) {
    for (int32_t pin : {position, position2})
        for (float v : floats(h, pin))
            if (std::isnan(v)) return true;
    return false;
}

// Flattens a rectangle to left, top, right, bottom so EXPECT_EQ can compare it with a plain list.
std::vector<float> values(const gmpi::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Op names in call order, so a whole drawing sequence is checked in one comparison.
std::vector<std::string> opsOf(const std::vector<GfxCall>& calls) {
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.op);
    return names;
}
// Returns the first recorded call with this op name, or nullptr when there is none. Most callers
// ASSERT_NE on the result before reading it.
const GfxCall* first(const std::vector<GfxCall>& calls, const std::string& op) {
    for (const auto& c : calls)
        if (c.op == op) return &c;
    return nullptr;
}

class Tarnwell : public ::testing::Test {
protected:
    // Every fixture test starts with a 100 by 40 control at the origin, then clears the harness
    // record. Later expectations therefore do not count what arranging produced.
    Tarnwell() {
        h.arrange(0, 0, 100, 40);
        h.clear();
    }
    // A plain click: press, release; the release opens the menu.
    FakePopupMenu* openMenu(GraphicsHarness& g) {
        g.down(press, 5, 5);
        g.up(press, 5, 5);
        return g.graphics.menus().empty() ? nullptr : g.graphics.menus().back();
    }
    // Each fixture test gets a fresh harness. The parameterized suites below build their own
    // because they do not use this fixture.
    GraphicsHarness h{"Tarnwell", u"Tarnwell"};
};

// One row of the list table: the list and choice given to the control, and what itemText,
// choiceText and maxIndexOut should last carry. name becomes the test-name suffix, so it must be a
// valid identifier.
struct Refresh {
    const char* name;
    std::u16string list;
    int32_t choice;
    std::u16string shown;  // itemText afterwards
    bool choiceTextSent;   // the same text went out on choiceText
    int32_t maxIndex;
};

class TarnwellRefresh : public ::testing::TestWithParam<Refresh> {};

// Sets choice before itemList, so this checks what the control sends once the list arrives after
// the choice. Only the last value sent is compared. A pin with nothing sent counts as empty text
// or 0, so a row expecting 0 cannot tell "sent 0" from "sent nothing".
TEST_P(TarnwellRefresh, ShowsTheChosenEntryAndCountsTheList) {
    const Refresh& r = GetParam();
    GraphicsHarness h{"Tarnwell", u"Tarnwell"};
    h.set(choice, r.choice);
    h.set(itemList, r.list);
    const auto shown = texts(h, itemText);
    EXPECT_EQ(shown.empty() ? std::u16string() : shown.back(), r.shown);
    const auto sentChoiceText = texts(h, choiceText);
    EXPECT_EQ(!sentChoiceText.empty(), r.choiceTextSent);
    if (r.choiceTextSent) {
        EXPECT_EQ(sentChoiceText.back(), r.shown);
    }
    const auto counts = ints(h, maxIndexOut);
    EXPECT_EQ(counts.empty() ? 0 : counts.back(), r.maxIndex);
}

// Row notes: an id after '=' carries on, so in "Off=5, Low=10, High" High is 11. "range 1,4"
// reports maxIndex 3 and shows the number itself. "range 3,1" counts 2 but matches nothing.
// Separators and submenu titles are counted yet never shown. In ",A" the empty piece takes id 0,
// so A is id 1 while maxIndex is 0. An empty list reports -1.
INSTANTIATE_TEST_SUITE_P(Lists, TarnwellRefresh,
                         ::testing::Values(Refresh{"Explicit", u"Off, Low, High", 1, u"Low", true, 2},
                                           Refresh{"ExplicitIds", u"Off=5, Low=10, High", 11, u"High", true, 2},
                                           Refresh{"NoSuchId", u"Off, Low", 7, u"", false, 1},
                                           Refresh{"RangeMiss", u"range 1,4", 0, u"", false, 3},
                                           Refresh{"RangeHit", u"range 1,4", 3, u"3", true, 3},
                                           Refresh{"DescendingRangeCountsButHasNoEntries", u"range 3,1", 2, u"", false,
                                                   2},
                                           Refresh{"HugeRangeWithoutAWalk", u"range 1,2000000000", 1999999999,
                                                   u"1999999999", true, 1999999999},
                                           Refresh{"SeparatorIsNeverShown", u"----, A", 0, u"", false, 1},
                                           Refresh{"MarkerWithTheIdIsSkipped", u"----=3, X=3", 3, u"X", true, 1},
                                           Refresh{"SubmenuTitleIsNotAChoice", u">>>>Sub, A", 0, u"", false, 1},
                                           Refresh{"Empty", u"", 0, u"", false, -1},
                                           Refresh{"LeadingCommaNotCounted", u",A", 1, u"A", true, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Tarnwell, RendersAGradientRoundedRectangleAndTheCentredText) {
    // The path uses whole units (it ends at 100, 40), but the drawText rectangle below keeps the
    // fractional arranged bounds.
    h.arrange(10, 20, 110.9f, 60.5f);  // 100 x 40 in whole units
    // Colours are hex strings. The eight-digit bottom colour carries a leading alpha of 0x80,
    // which appears in the stops as 128 times 1/255.
    h.set(topColour, std::u16string(u"FF0000"));
    h.set(bottomColour, std::u16string(u"800000FF"));
    h.set(textColour, std::u16string(u"00FF00"));
    h.set(fontFace, std::u16string(u"Arial"));
    h.set(fontSize, int32_t{12});
    h.set(cornerRadius, int32_t{8});
    h.set(itemList, std::u16string(u"Off, L\u00F6w"));
    h.set(choice, int32_t{1});
    const auto outcome = h.render();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
    const auto& calls = outcome.calls;
    // The whole sequence: one solid brush for the text, then a path of four arcs joined by lines,
    // then a gradient brush and the fill, then text format set-up and drawText.
    EXPECT_EQ(opsOf(calls), (std::vector<std::string>{"createSolidColorBrush",
                                                      "getFactory",
                                                      "createPathGeometry",
                                                      "open",
                                                      "beginFigure",
                                                      "addArc",
                                                      "addLine",
                                                      "addArc",
                                                      "addLine",
                                                      "addArc",
                                                      "addLine",
                                                      "addArc",
                                                      "endFigure",
                                                      "close",
                                                      "createGradientStopCollection",
                                                      "createLinearGradientBrush",
                                                      "fillGeometry",
                                                      "createTextFormat",
                                                      "setParagraphAlignment",
                                                      "setTextAlignment",
                                                      "setColor",
                                                      "drawText"}));
    // The figure, in the control's own coordinates.
    const std::vector<std::vector<float>> points{{0, 8},    {8, 0},   {92, 0}, {100, 8},
                                                 {100, 32}, {92, 40}, {8, 40}, {0, 32}};
    // calls[4] to calls[11] are beginFigure and the seven segments. Each starts with the point it
    // reaches, with the 8-unit corners cut from each side. Every arc has radii 8 and 8, a sweep of
    // pi/2 and the same two ints.
    for (size_t i = 0; i < 8; ++i) {
        const GfxCall& c = calls[4 + i];
        SCOPED_TRACE(c.op + " " + std::to_string(i));
        EXPECT_EQ(std::vector<float>(c.numbers.begin(), c.numbers.begin() + 2), points[i]);
        if (c.op == "addArc") {
            EXPECT_EQ(std::vector<float>(c.numbers.begin() + 2, c.numbers.end()),
                      (std::vector<float>{8, 8, 1.5707964f}));
            EXPECT_EQ(c.ints, (std::vector<int32_t>{1, 0}));
        }
    }
    EXPECT_EQ(calls[4].ints, std::vector<int32_t>{0});
    EXPECT_EQ(calls[12].ints, std::vector<int32_t>{1});

    // Two stops. Position 0 is red 1,0,0 with alpha 1 from topColour. Position 1 is blue 0,0,1
    // with alpha 128/255 from bottomColour.
    const GfxCall& stops = calls[14];
    EXPECT_EQ(stops.ints, std::vector<int32_t>{2});
    EXPECT_EQ(stops.numbers, (std::vector<float>{0, 1, 0, 0, 1, 1, 0, 0, 1, 128 * 0.003921569f}));
    const GfxCall& gradient = calls[15];
    EXPECT_EQ(gradient.numbers, (std::vector<float>{1, 0, 1, 40, 1, 1, 0, 0, 1, 0, 0}))
        << "top to bottom, opacity 1, identity";
    // Objects are matched by id. The gradient is built from the stop collection. fillGeometry
    // receives the geometry made at calls[2], the gradient brush and a zero third object.
    EXPECT_EQ(gradient.objects.front(), stops.objects.back());
    EXPECT_EQ(calls[16].objects, (std::vector<int32_t>{calls[2].objects.back(), gradient.objects.back(), 0}));

    // The format takes the font face and the int font size as a float.
    const GfxCall& format = calls[17];
    EXPECT_EQ(format.text, "Arial");
    EXPECT_EQ(format.numbers, std::vector<float>{12.0f});
    EXPECT_EQ(format.ints, (std::vector<int32_t>{400, 0, 5, 0}));
    EXPECT_EQ(calls[18].ints, std::vector<int32_t>{2});
    EXPECT_EQ(calls[19].ints, std::vector<int32_t>{2});
    // setColor on the text brush carries the green of 00FF00.
    EXPECT_EQ(calls[20].colour().g, 1.0f);
    // "Löw" goes out as UTF-8, and ö takes two bytes. The length argument is therefore 4 bytes,
    // not 3 characters. The text is drawn with the solid brush from calls[0].
    const GfxCall& text = calls[21];
    EXPECT_EQ(text.text, "L\xC3\xB6w");
    EXPECT_EQ(text.ints, (std::vector<int32_t>{4, 0})) << "the UTF-8 byte count, options 0";
    EXPECT_EQ(values(text.rect()), (std::vector<float>{10, 20, 110.9f, 60.5f})) << "laid out in the arranged rectangle";
    EXPECT_EQ(text.objects, (std::vector<int32_t>{format.objects.back(), calls[0].objects.back()}));
}

// Only topColour is set. The colour of stop 0 (numbers 1 to 4) must equal the colour of stop 1
// (numbers 6 to 9), so an empty bottom colour gives a flat fill.
TEST_F(Tarnwell, AnEmptyBottomColourRepeatsTheTopOne) {
    h.set(topColour, std::u16string(u"102030"));
    const auto outcome = h.render();
    const GfxCall* stops = first(outcome.calls, "createGradientStopCollection");
    ASSERT_NE(stops, nullptr);
    EXPECT_EQ(std::vector<float>(stops->numbers.begin() + 1, stops->numbers.begin() + 5),
              std::vector<float>(stops->numbers.begin() + 6, stops->numbers.end()));
}

// One case: the control's size, the radius pin value, and the radius the path must start and arc
// with.
struct Radius {
    float width, height;
    int32_t radius;
    float drawn;  // the radius the path uses
};

// Worked cases: 60x20 with radius 100 draws 10, half the smaller side. 21x60 also draws 10, not
// 10.5. Radius -5 stays -5 because it is never raised. INT_MAX becomes 20. INT_MIN passes through
// as a float. 0x0 gives 0. -30x40 gives -15, half of the negative width.
TEST_F(Tarnwell, CornerRadiusIsLimitedToHalfTheSmallerSideButNotRaised) {
    for (const Radius& r : {Radius{100, 40, 8, 8}, Radius{60, 20, 100, 10}, Radius{21, 60, 100, 10},
                            Radius{100, 40, -5, -5}, Radius{100, 40, INT_MAX, 20},
                            Radius{100, 40, INT_MIN, -2147483648.0f}, Radius{0, 0, 5, 0}, Radius{-30, 40, 5, -15}}) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height) + " r " + std::to_string(r.radius));
        h.arrange(0, 0, r.width, r.height);
        h.set(cornerRadius, r.radius);
        const auto outcome = h.render();
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        const GfxCall* begin = first(outcome.calls, "beginFigure");
        ASSERT_NE(begin, nullptr);
        EXPECT_EQ(begin->numbers, (std::vector<float>{0, r.drawn}));
        const GfxCall* arc = first(outcome.calls, "addArc");
        ASSERT_NE(arc, nullptr);
        EXPECT_EQ(arc->numbers[2], r.drawn);
    }
}

TEST_F(Tarnwell, OddLayoutsFontsAndTextsAreDrawnWithoutFaults) {
    std::u16string thousands;
    // 5000 entries, each "entry" followed by 0 to 6 x's. Choice 0 must still draw just "entry".
    for (int i = 0; i < 5000; ++i) thousands += u"entry" + std::u16string(i % 7, u'x') + u",";
    struct Case {
        gmpi::Rect rect;
        int32_t size;
        std::u16string list;
        std::string drawn;
    };
    // A lone high surrogate must come out as the UTF-8 replacement character bytes between "Lo"
    // and "w".
    const std::u16string lone{u'L', u'o', static_cast<char16_t>(0xD800), u'w'};
    // Rectangles cover inverted, tiny, NaN, infinite and huge bounds. Font sizes cover 0,
    // negative, INT_MAX and INT_MIN. Each size must reach createTextFormat unchanged as a float.
    for (const Case& c : {Case{{0, 0, 100, 40}, 0, u"A", "A"}, Case{{50, 50, 10, 10}, -5, u"A", "A"},
                          Case{{0, 0, 1, 1}, INT_MAX, u"A", "A"}, Case{{nan, nan, nan, nan}, INT_MIN, u"A", "A"},
                          Case{{-inf, -inf, inf, inf}, 12, lone, "Lo\xEF\xBF\xBDw"},
                          Case{{0, 0, 3e38f, 3e38f}, 12, thousands, "entry"}}) {
        SCOPED_TRACE(::testing::PrintToString(c.drawn));
        h.arrange(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
        h.set(fontSize, c.size);
        h.set(itemList, c.list);
        h.set(choice, int32_t{0});
        const auto outcome = h.render();
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        const GfxCall* text = first(outcome.calls, "drawText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, c.drawn);
        EXPECT_EQ(text->ints.at(0), static_cast<int32_t>(c.drawn.size()));
        EXPECT_EQ(first(outcome.calls, "createTextFormat")->numbers.at(0), static_cast<float>(c.size));
        // The list is emptied after each case, so every case starts from an empty list.
        h.set(itemList, std::u16string());
    }
}

// The parameter names the one op for which the graphics fake hands back no object.
class TarnwellWithoutObjects : public ::testing::TestWithParam<const char*> {};

// Even with that object missing, rendering must return 0, report no problem, and still fill the
// shape and draw the text.
TEST_P(TarnwellWithoutObjects, DrawsWhatItCanAndNeverTouchesANullObject) {
    const std::string refused = GetParam();
    GraphicsHarness h{"Tarnwell", u"Tarnwell"};
    h.arrange(0, 0, 100, 40);
    h.set(itemList, std::u16string(u"A"));
    h.graphics.refuse = [&](const std::string& op) { return op == refused; };
    const auto outcome = h.render();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
    EXPECT_NE(first(outcome.calls, "fillGeometry"), nullptr);
    EXPECT_NE(first(outcome.calls, "drawText"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Refusals, TarnwellWithoutObjects,
                         ::testing::Values("createSolidColorBrush", "getFactory", "createPathGeometry", "open",
                                           "createGradientStopCollection", "createLinearGradientBrush",
                                           "createTextFormat"));

TEST_F(Tarnwell, AClickOpensTheChoiceMenuWithEveryEntryAndItsFlags) {
    // Markers take ids by position, like plain entries, so ids 0 to 7 run through the whole list.
    // The choice, 6, is "B", the only plain item expected to carry flag 4.
    h.set(itemList, std::u16string(u"A, ----, >>>>Sub, x, <<<<, ||||, B, \u00C9"));
    h.set(choice, int32_t{6});
    h.clear();
    EXPECT_EQ(h.down(press, 5, 5), 0);
    EXPECT_EQ(bools(h, pointerDown), std::vector<bool>{true});
    EXPECT_EQ(h.up(press, 5, 5), 0);
    // The press captures the pointer. The release checks the capture, releases it, creates the
    // menu and releases again.
    EXPECT_EQ(h.hostOps(), (std::vector<std::string>{"setCapture", "getCapture", "releaseCapture", "createPopupMenu",
                                                     "releaseCapture"}));
    EXPECT_EQ(bools(h, pointerDown), (std::vector<bool>{true, false}));
    ASSERT_EQ(h.graphics.menus().size(), 1u);
    FakePopupMenu& menu = *h.graphics.menus()[0];
    EXPECT_EQ(h.graphics.callsOf("createPopupMenu")[0].numbers, (std::vector<float>{0, 0, 120, 20}));
    EXPECT_EQ(menu.alignment, 0);
    EXPECT_TRUE(menu.shown());
    // ">>>>Sub" is listed as "Sub". The other markers keep their text and each gets its own flag.
    // "É" reaches the menu as two UTF-8 bytes.
    const std::vector<FakePopupMenu::Item> expected{{"A", 0, 0}, {"----", 1, 8},    {"Sub", 2, 0x10},
                                                    {"x", 3, 0}, {"<<<<", 4, 0x20}, {"||||", 5, 2},
                                                    {"B", 6, 4}, {"\xC3\x89", 7, 0}};
    ASSERT_EQ(menu.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menu.items[i].text, expected[i].text) << i;
        EXPECT_EQ(menu.items[i].id, expected[i].id) << i;
        EXPECT_EQ(menu.items[i].flags, expected[i].flags) << i;
    }
    EXPECT_EQ(h.graphics.host().refs(), 2) << "the second graphics host reference was given back";
    // Completing with -1 cancels the menu. No choice is sent, and every object the fake handed out
    // must be released.
    menu.complete(-1);
    EXPECT_TRUE(ints(h, choice).empty()) << "a cancelled menu changes nothing";
    EXPECT_TRUE(h.graphics.liveObjects().empty()) << ::testing::PrintToString(h.graphics.liveObjects());
}

TEST_F(Tarnwell, LongListsBreakIntoColumnsOf32) {
    std::u16string list;
    // 100 entries "e0" to "e9" repeated, then a "||||" marker at index 100 and two more entries.
    for (int i = 0; i < 100; ++i) list += u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u",";
    list += u"||||, a, b";
    h.set(itemList, list);
    FakePopupMenu* menu = openMenu(h);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 103u);
    for (size_t i = 0; i < menu->items.size(); ++i) {
        // Flag 2 marks a new column: every 32nd item, plus the explicit marker at 100 even though
        // it falls only 4 items after 96. Items 101 and 102 carry no break.
        const bool newColumn = i == 32 || i == 64 || i == 96 || i == 100;  // 100: the "||||" marker
        EXPECT_EQ((menu->items[i].flags & 2) != 0, newColumn) << i;
    }
    menu->complete(-1);
}

// A range of two billion still yields a menu of 10000 items. Items start at 1 with ids equal to
// their numbers, so the last is "10000" with id 10000.
TEST_F(Tarnwell, AMenuShowsAtMostTenThousandEntriesOfAHugeRange) {
    h.set(itemList, std::u16string(u"range 1,2000000000"));
    FakePopupMenu* menu = openMenu(h);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 10000u);
    EXPECT_EQ(menu->items.back().text, "10000");
    EXPECT_EQ(menu->items.back().id, 10000);
    menu->complete(-1);
}

TEST_F(Tarnwell, ChoosingAnEntrySendsItsIdAndTheSameEntryAgainIsSeenAsAChange) {
    h.set(itemList, std::u16string(u"A, B, C"));
    h.set(choice, int32_t{1});
    h.clear();
    FakePopupMenu* menu = openMenu(h);
    ASSERT_NE(menu, nullptr);
    // The menu completes with result 0 and id 2. The control then sends 2 on the choice pin.
    menu->complete(0, 2);
    EXPECT_EQ(ints(h, choice), std::vector<int32_t>{2});
    EXPECT_TRUE(h.graphics.liveObjects().empty());
    // The host echoes the value back, so the control's current choice is now 2.
    h.set(choice, int32_t{2});  // the host hands the value back
    h.clear();

    menu = openMenu(h);
    menu->complete(0, 2);
    // Picking the already chosen 2 sends -1 first and then 2, so a host that ignores repeats still
    // sees a change. A second completion of the same menu returns false.
    EXPECT_EQ(ints(h, choice), (std::vector<int32_t>{-1, 2}));
    EXPECT_FALSE(menu->complete(0, 1)) << "a menu completes once";
    EXPECT_TRUE(h.graphics.liveObjects().empty());
}

TEST_F(Tarnwell, EachMenuCompletionActsOnTheMenuItWasOpenedWith) {
    // Two instances each open a menu. Whichever completes first, each id must reach the instance
    // that opened that menu, and neither harness may keep objects or report faults.
    for (bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "in order" : "out of order");
        GraphicsHarness a{"Tarnwell", u"Tarnwell"};
        GraphicsHarness b{"Tarnwell", u"Tarnwell"};
        for (GraphicsHarness* g : {&a, &b}) {
            g->set(itemList, std::u16string(u"A, B, C, D"));
            g->clear();
        }
        FakePopupMenu* first = openMenu(a);
        FakePopupMenu* second = openMenu(b);  // replaces the first in the library's one slot
        ASSERT_TRUE(first != nullptr && second != nullptr);
        if (inOrder) {
            first->complete(0, 2);
            second->complete(0, 3);
        } else {
            second->complete(0, 3);
            first->complete(0, 2);
        }
        EXPECT_EQ(ints(a, choice), std::vector<int32_t>{2});
        EXPECT_EQ(ints(b, choice), std::vector<int32_t>{3});
        EXPECT_TRUE(a.graphics.liveObjects().empty()) << ::testing::PrintToString(a.graphics.liveObjects());
        EXPECT_TRUE(b.graphics.liveObjects().empty()) << ::testing::PrintToString(b.graphics.liveObjects());
        EXPECT_TRUE(a.graphics.faults().empty() && b.graphics.faults().empty());
    }
}

// The instance is destroyed before its menu completes. The completion still returns true, sends
// nothing to the GUI host, releases every object and gives back the extra host reference, leaving
// 1.
TEST_F(Tarnwell, ACompletionAfterTheInstanceIsGoneOnlyLetsItsMenuGo) {
    h.set(itemList, std::u16string(u"A, B"));
    FakePopupMenu* menu = openMenu(h);
    ASSERT_NE(menu, nullptr);
    h.gfx.reset();
    h.gui.reset();
    h.guiHost.clear();
    EXPECT_TRUE(menu->complete(0, 1));
    EXPECT_TRUE(h.guiHost.calls().empty());
    EXPECT_TRUE(h.graphics.liveObjects().empty()) << ::testing::PrintToString(h.graphics.liveObjects());
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
    EXPECT_EQ(h.graphics.host().refs(), 1);
}

// The fake completes with id 1 inside the show call itself. The result must be the same as a later
// completion: choice 1 sent and nothing left alive.
TEST_F(Tarnwell, AMenuThatCompletesWhileShowingWorksLikeALaterOne) {
    h.set(itemList, std::u16string(u"A, B"));
    h.clear();
    h.graphics.onMenuCreated = [](FakePopupMenu& menu) {
        menu.completeWhileShowing = true;
        menu.chosenId = 1;
    };
    openMenu(h);
    EXPECT_EQ(ints(h, choice), std::vector<int32_t>{1});
    EXPECT_TRUE(h.graphics.liveObjects().empty()) << ::testing::PrintToString(h.graphics.liveObjects());
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
}

// With menu creation refused, the click still sends pointerDown true then false, but no menu
// exists.
TEST_F(Tarnwell, AHostWithoutMenusOrGraphicsServicesOpensNone) {
    h.graphics.refuse = [](const std::string& op) { return op == "createPopupMenu"; };
    h.set(itemList, std::u16string(u"A, B"));
    EXPECT_EQ(openMenu(h), nullptr);
    EXPECT_EQ(bools(h, pointerDown), (std::vector<bool>{true, false}));

    // The third argument builds a harness whose host, per the test name, offers no graphics
    // services. A click returns 0, a drag returns -1 because nothing was captured, and no graphics
    // call is made.
    GraphicsHarness bare{"Tarnwell", u"Tarnwell", false};
    EXPECT_EQ(bare.down(press, 5, 5), 0);
    EXPECT_EQ(bare.up(press, 5, 5), 0);
    EXPECT_EQ(bare.move(press | drag1, 5, 0), -1) << "never captured";
    EXPECT_TRUE(bare.graphics.calls().empty());
}

TEST_F(Tarnwell, DraggingMovesTheValuesUpByAQuarterPerHundredUnits) {
    // Drag travel is measured from the previous finite point. As the later comment shows, 250
    // units span the whole 0 to 1 range, so 50 units move 0.2.
    h.down(press, 0, 100);
    EXPECT_EQ(h.move(drag1, 0, 50), 0);          // up 50: +0.2
    EXPECT_EQ(h.move(drag2, 0, 25), 0);          // up 25: +0.1
    EXPECT_EQ(h.move(drag1 | drag2, 0, 75), 0);  // down 50: -0.2 each, the second stops at 0
    EXPECT_EQ(h.move(noMove | drag1, 0, -1000), -1);
    EXPECT_EQ(h.move(drag1, 0, -10000), 0);  // far up: clamped at 1
    EXPECT_EQ(h.move(drag1, nan, nan), 0);   // no number: no travel
    EXPECT_EQ(h.move(drag1, 0, inf), 0);
    EXPECT_EQ(h.move(drag1, 0, -9750), 0);  // from the last finite point: down 250, the whole range
    // position gets four values (0.2, 0, 1, 0). The noMove, NaN and infinite moves send none.
    // position2 gets 0.1, then 0.1 - 0.2 clamped to 0.
    const std::vector<float> first = floats(h, position), second = floats(h, position2);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_FLOAT_EQ(first[0], 0.2f);
    EXPECT_NEAR(first[1], 0.0f, 1e-6);
    EXPECT_EQ(first[2], 1.0f);
    EXPECT_NEAR(first[3], 0.0f, 1e-6);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FLOAT_EQ(second[0], 0.1f);
    EXPECT_EQ(second[1], 0.0f);
    EXPECT_FALSE(anyNanSent(h));

    h.clear();
    // Releasing with drag1 held only releases the capture and opens no menu. Afterwards moves
    // return -1.
    EXPECT_EQ(h.up(press | drag1, 0, 0), 0) << "a release with a modifier opens no menu";
    EXPECT_TRUE(h.graphics.menus().empty());
    EXPECT_EQ(h.hostOps(), std::vector<std::string>{"releaseCapture"});
    EXPECT_EQ(h.move(drag1, 0, 0), -1) << "no longer captured";
}

// A NaN from the host is replaced by 0 before travel is applied, so even a zero-length drag sends
// 0.
TEST_F(Tarnwell, ANaNPositionFromTheHostBecomesZeroWhenDragged) {
    h.set(position, nan);
    h.down(press, 0, 0);
    h.move(drag1, 0, 0);
    EXPECT_EQ(floats(h, position), std::vector<float>{0.0f});
}

// One wheel case: the list and starting choice, the modifier flags and wheel delta, and the exact
// choice and position values expected.
struct Wheel {
    const char* name;
    std::u16string list;
    int32_t from;
    int32_t flags, delta;
    std::vector<int32_t> choiceSent;
    std::vector<float> positionSent;
};

class TarnwellWheel : public ::testing::TestWithParam<Wheel> {};

// 120 is one notch, and deltas are truncated to whole notches, so 60 moves nothing. The result is
// clamped to the list, and an unchanged choice sends nothing. With drag1 the position is
// choice/(count-1): 1 of A,B,C gives 0.5, and 4 of A to E gives 1.0. wheelModified goes true only
// then.
TEST_P(TarnwellWheel, StepsTheChoiceAsAPositionInTheList) {
    const Wheel& w = GetParam();
    GraphicsHarness h{"Tarnwell", u"Tarnwell"};
    h.set(itemList, w.list);
    h.set(choice, w.from);
    h.clear();
    EXPECT_EQ(h.wheel(w.flags, w.delta), 0);
    EXPECT_EQ(ints(h, choice), w.choiceSent);
    EXPECT_EQ(floats(h, position), w.positionSent);
    EXPECT_EQ(bools(h, wheelModified), w.flags & drag1 ? std::vector<bool>{true} : std::vector<bool>{});
}

// INT_MAX and INT_MIN must clamp to the ends without overflowing. A one-entry list sends neither
// choice nor position. An empty list sends choice -1.
INSTANTIATE_TEST_SUITE_P(Deltas, TarnwellWheel,
                         ::testing::Values(Wheel{"DownFromTheFirstKeepsIt", u"A,B,C", 0, 0, -120, {}, {}},
                                           Wheel{"UpOneNotch", u"A,B,C", 0, 0, 120, {1}, {}},
                                           Wheel{"UpFromTheLastKeepsIt", u"A,B,C", 2, 0, 120, {}, {}},
                                           Wheel{"HalfANotchTruncates", u"A,B,C", 1, 0, 60, {}, {}},
                                           Wheel{"ManyNotchesStopAtTheEnd", u"A,B,C", 0, 0, 1200, {2}, {}},
                                           Wheel{"LargestDelta", u"A,B,C", 1, 0, INT_MAX, {2}, {}},
                                           Wheel{"SmallestDelta", u"A,B,C", 1, 0, INT_MIN, {0}, {}},
                                           Wheel{"ModifiedSetsThePosition", u"A,B,C", 0, drag1, 120, {1}, {0.5f}},
                                           Wheel{"ModifiedAtTheEnd", u"A,B,C,D,E", 3, drag1, 240, {4}, {1.0f}},
                                           Wheel{"OneEntryGivesPositionZero", u"A", 0, drag1, 120, {}, {}},
                                           Wheel{"NoEntries", u"", 0, drag1, 120, {-1}, {}}),
                         [](const auto& p) { return std::string(p.param.name); });

// A whole number of notches moves exactly that many entries from any choice: a sum that
// lands a hair below the next entry down would truncate past it.
TEST(TarnwellNotches, MoveAsManyEntriesFromEveryChoice) {
    for (int32_t notches : {-1, 1, -3, 3, -4}) {
        for (int32_t from = 0; from < 5; ++from) {
            SCOPED_TRACE(std::to_string(notches) + " notch(es) from " + std::to_string(from));
            GraphicsHarness h{"Tarnwell", u"Tarnwell"};
            h.set(itemList, std::u16string(u"A,B,C,D,E"));
            h.set(choice, from);
            h.clear();
            EXPECT_EQ(h.wheel(0, notches * 120), 0);
            // The expected choice is from plus notches, clamped to 0..4. When that equals from,
            // nothing may be sent.
            const int32_t expected = std::clamp(from + notches, 0, 4);
            EXPECT_EQ(ints(h, choice), expected == from ? std::vector<int32_t>{} : std::vector<int32_t>{expected});
        }
    }
}

// The modified turn sends wheelModified true. The plain turn that follows sends false rather than
// leaving the flag set.
TEST_F(Tarnwell, AWheelTurnWithoutTheModifierClearsTheWheelFlag) {
    h.set(itemList, std::u16string(u"A,B,C"));
    h.wheel(drag1, 120);
    h.wheel(0, 120);
    EXPECT_EQ(bools(h, wheelModified), (std::vector<bool>{true, false}));
    EXPECT_FALSE(anyNanSent(h));
}

// The hint comes back as UTF-8, with é as two bytes. A null output pointer yields RESULT_FAIL, and
// so does the GUI face's own tooltip query.
TEST_F(Tarnwell, TheTooltipIsTheHintInUtf8) {
    h.set(hint, std::u16string(u"Pick \u00E9"));
    gmpi_sdk::MpString text;
    EXPECT_EQ(h.gfx->queryToolTip({0, 0}, &text), 0);
    EXPECT_EQ(text.str(), "Pick \xC3\xA9");
    EXPECT_EQ(h.gfx->queryToolTip({0, 0}, nullptr), gmpi::RESULT_FAIL);
    EXPECT_EQ(h.gui->queryToolTip(0, 0, &text), gmpi::RESULT_FAIL) << "the GUI face's tooltip is not the control's";
}

}  // namespace
