// Keplow's keyboard GUI through its built library: what it draws, which key a press at
// each point hits, the press/release protocol with its key messages, and the octave pins.
// Pins: 0 octaveDown, 1 octaveUp, 2 noteNumber, 3 octaveOut, 4 rangeLabel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GraphicsHarness.h"

using kvx_test::GraphicsHarness;
using kvx_test::GuiHostCall;
using kvxhost::GfxCall;

namespace {

// Pin indices in declaration order. press is the pointer-flag bit a press must carry; tests that
// pass 0 show that an event without it is ignored.
constexpr int32_t octaveDown = 0, octaveUp = 1, noteNumber = 2, octaveOut = 3, rangeLabel = 4;
constexpr int32_t press = 0x10;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// sRGB decode computed here, in double, from the textbook formula.
float srgb(int code) {
    // Codes up to 10 stay in the linear branch (10/255 ≈ 0.039 ≤ 0.04045). Above that the power
    // curve applies, e.g. 205 → ((0.804 + 0.055) / 1.055)^2.4 ≈ 0.61.
    const double c = code / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// A drawn colour must match the decoded 8-bit code per channel within 1e-6, with alpha exactly 1.
void expectColour(const GfxCall& call, int r, int g, int b) {
    const auto c = call.colour();
    EXPECT_NEAR(c.r, srgb(r), 1e-6);
    EXPECT_NEAR(c.g, srgb(g), 1e-6);
    EXPECT_NEAR(c.b, srgb(b), 1e-6);
    EXPECT_EQ(c.a, 1.0f);
}

void expectRect(const gmpi::Rect& r, float left, float top, float right, float bottom) {
    EXPECT_FLOAT_EQ(r.left, left);
    EXPECT_FLOAT_EQ(r.top, top);
    EXPECT_FLOAT_EQ(r.right, right);
    EXPECT_FLOAT_EQ(r.bottom, bottom);
}

struct KeyMessage {
    int32_t note, pressed;
    bool operator==(const KeyMessage& o) const { return note == o.note && pressed == o.pressed; }
};
// Every processor message must go to pin 2213 through the GUI_HOST2 face and carry 8 bytes: a
// 4-byte note, then a 4-byte pressed flag. The min in the erase keeps it in range for a short
// message, whose size check has already failed.
std::vector<KeyMessage> keyMessages(const GraphicsHarness& h) {
    std::vector<KeyMessage> out;
    for (const auto& c : h.guiHost.calls()) {
        if (c.kind != GuiHostCall::PROCESSOR_MESSAGE) continue;
        EXPECT_EQ(c.pin, 2213);
        EXPECT_EQ(c.face, GuiHostCall::GUI_HOST2);
        EXPECT_EQ(c.bytes.size(), 8u);
        GuiHostCall second = c;
        second.bytes.erase(second.bytes.begin(), second.bytes.begin() + std::min<size_t>(4, c.bytes.size()));
        out.push_back({c.asInt(), second.asInt()});
    }
    return out;
}
std::vector<int32_t> intsSent(const GraphicsHarness& h, int32_t pin) {
    std::vector<int32_t> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asInt());
    return out;
}
std::vector<std::u16string> textsSent(const GraphicsHarness& h, int32_t pin) {
    std::vector<std::u16string> out;
    for (const auto& c : h.guiHost.valuesFor(pin)) out.push_back(c.asText());
    return out;
}

class KeplowGui : public ::testing::Test {
protected:
    // Every fixture test starts at 102 x 30, where each white key is 102/7 ≈ 14.57 wide. The clear
    // drops the arrange's invalidateRect and any host calls, so each test sees only its own.
    KeplowGui() {
        h.arrange(0, 0, 102, 30);
        h.clear();
    }
    GraphicsHarness h{"Keplow", u"Keplow"};
};

TEST_F(KeplowGui, DrawsSevenWhiteThenFiveBlackKeysEachWithBrushesOfItsOwn) {
    h.arrange(10, 20, 150, 60);  // 140 x 40: white keys 20 wide; drawn from the control's own origin
    const auto outcome = h.render();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);

    const std::vector<GfxCall>& calls = outcome.calls;
    // Each of the 12 keys takes exactly four calls: a body brush, a fill, an outline brush and an
    // outline.
    ASSERT_EQ(calls.size(), 12u * 4u);
    // 0.14285715f is the float nearest 1/7, so m is the white-key width, 20 for 140.
    const float m = 140.0f * 0.14285715f;
    for (int key = 0; key < 12; ++key) {
        SCOPED_TRACE("key drawn " + std::to_string(key));
        const GfxCall* k = &calls[static_cast<size_t>(key) * 4];
        EXPECT_EQ(k[0].op, "createSolidColorBrush");
        EXPECT_EQ(k[1].op, "fillRectangle");
        EXPECT_EQ(k[2].op, "createSolidColorBrush");
        EXPECT_EQ(k[3].op, "drawRectangle");
        expectColour(k[0], 20, 22, 20);
        expectColour(k[2], 205, 176, 128);
        EXPECT_EQ(k[1].objects, std::vector<int32_t>{k[0].objects.back()}) << "filled with the body brush";
        EXPECT_EQ(k[3].objects, (std::vector<int32_t>{k[2].objects.back(), 0})) << "outlined, no stroke style";
        EXPECT_FLOAT_EQ(k[3].numbers.at(4), 0.67f);
        EXPECT_EQ(k[1].numbers, std::vector<float>(k[3].numbers.begin(), k[3].numbers.begin() + 4));
        if (key < 7) {
            // White keys are shifted by -0.57 on every edge. For example, key 1 fills 19.43..39.43
            // across and -0.57..39.43 down.
            const float left = static_cast<float>(key) * m;
            expectRect(k[1].rect(), left - 0.57f, -0.57f, left + m - 0.57f, 40.0f - 0.57f);
        } else {
            // Black keys sit after white slots 0, 1, 3, 4 and 5, skipping the E–F and B
            // boundaries. Each is 11.17 wide, centred on the boundary, and ends at 8.43. For
            // example, key 7 spans 14.415..25.585.
            const int slots[5] = {0, 1, 3, 4, 5};
            const float left = static_cast<float>(slots[key - 7] + 1) * m - 5.585f;
            expectRect(k[1].rect(), left, -0.57f, left + 11.17f, 8.43f);
        }
    }
}

TEST_F(KeplowGui, APressedKeyIsDrawnInThePressedColourUntilReleased) {
    h.down(press, 12, 5);  // black key 0: C sharp, the eighth key drawn
    auto calls = h.render().calls;
    ASSERT_EQ(calls.size(), 48u);
    for (int drawn = 0; drawn < 12; ++drawn) {
        SCOPED_TRACE(drawn);
        // The eighth key drawn is C sharp, whose body brush is call 7 x 4 = 28; while pressed it
        // takes the outline colour 205,176,128.
        if (drawn == 7)
            expectColour(calls[28], 205, 176, 128);
        else
            expectColour(calls[static_cast<size_t>(drawn) * 4], 20, 22, 20);
    }
    h.up(press, 12, 5);
    calls = h.render().calls;
    expectColour(calls[28], 20, 22, 20);
}

struct Hit {
    const char* name;
    float x, y;
    int32_t key;  // -1: no key
};

class KeplowHitTest : public ::testing::TestWithParam<Hit> {};

TEST_P(KeplowHitTest, PressAtAPointPlaysItsKey) {
    const Hit& hit = GetParam();
    GraphicsHarness h{"Keplow", u"Keplow"};
    // Although the control is 300 wide, these cases hit keys at the fixed 102-wide spacing: B ends
    // just before x = 102, and everything right of it is no key.
    h.arrange(100, 50, 400, 80);  // wider than seven keys, away from the origin
    // A press answers 1 when it lands on a key and 0 beside every key.
    EXPECT_EQ(h.down(press, 100 + hit.x, 50 + hit.y), hit.key >= 0 ? 1 : 0);
    if (hit.key < 0) {
        EXPECT_TRUE(h.guiHost.calls().empty()) << "a press beside every key sends nothing";
        EXPECT_FALSE(h.graphics.host().captured);
        return;
    }
    // At the starting octave 3, the note is the key index plus 36, e.g. black key 0 (C sharp) →
    // 37.
    EXPECT_EQ(keyMessages(h), (std::vector<KeyMessage>{{hit.key + 36, 1}}));
    EXPECT_TRUE(h.graphics.host().captured);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KeplowHitTest,
    ::testing::Values(Hit{"BlackKey0", 12, 5, 1}, Hit{"BelowBlackKey0", 12, 9, 0},
                      Hit{"BlackKey0LeftEdge", 9.04f, 0, 1}, Hit{"BlackKey0RightEdge", 20.1f, 8.57f, 1},
                      Hit{"BlackKey1", 26, 1, 3}, Hit{"BlackKey2", 56, 4, 6}, Hit{"BlackKey3", 70, 4, 8},
                      Hit{"BlackKey4", 85, 4, 10}, Hit{"GapBetweenEAndF", 43.7f, 2, 4}, Hit{"WhiteF", 50, 20, 5},
                      Hit{"WhiteB", 101.9f, 20, 11}, Hit{"RightOfTheKeys", 150, 20, -1},
                      Hit{"JustPastB", 102.0f, 20, -1}, Hit{"LeftOfCTruncatesToC", -5, 20, 0},
                      Hit{"FarLeft", -20, 20, -1}, Hit{"WhiteKeysIgnoreHeight", 30, 1e6f, 4}, Hit{"NaN", nan, nan, -1},
                      Hit{"Infinite", inf, 5, -1}, Hit{"MinusInfinite", -inf, 5, -1}, Hit{"Huge", 3e38f, 5, -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KeplowGui, PressAndReleaseFollowTheProtocol) {
    // E is key 4, so the note is 4 + 36 = 40. It goes both to the noteNumber pin and as a pressed
    // message, then the whole control is invalidated and the pointer captured.
    EXPECT_EQ(h.down(press, 30, 20), 1);  // white key E (4), octave 3
    EXPECT_EQ(intsSent(h, noteNumber), std::vector<int32_t>{40});
    EXPECT_EQ(keyMessages(h), (std::vector<KeyMessage>{{40, 1}}));
    EXPECT_EQ(h.hostOps(), (std::vector<std::string>{"invalidateRect", "setCapture"}));
    EXPECT_TRUE(h.graphics.callsOf("invalidateRect").at(0).numbers.empty()) << "the whole control";
    h.clear();

    // A release is matched to the captured press, not to its position, so it sends 40 released.
    // The host calls run in the order getCapture, invalidateRect, releaseCapture.
    EXPECT_EQ(h.up(press, 80, 20), 0);  // wherever the release happens
    EXPECT_TRUE(intsSent(h, noteNumber).empty()) << "the note did not change";
    EXPECT_EQ(keyMessages(h), (std::vector<KeyMessage>{{40, 0}}));
    EXPECT_EQ(h.hostOps(), (std::vector<std::string>{"getCapture", "invalidateRect", "releaseCapture"}));
    h.clear();

    // Without capture, a release only checks getCapture and sends nothing.
    EXPECT_EQ(h.up(press, 80, 20), 0) << "a release without capture";
    EXPECT_TRUE(h.guiHost.calls().empty());
    EXPECT_EQ(h.hostOps(), std::vector<std::string>{"getCapture"});
}

TEST_F(KeplowGui, PointerEventsWithoutThePressBitDoNothing) {
    // Without the press bit, down answers 0 and up answers -1, and neither sends anything.
    EXPECT_EQ(h.down(0, 30, 20), 0);
    EXPECT_EQ(h.up(0, 30, 20), -1);
    EXPECT_EQ(h.move(press, 30, 20), 0) << "moves answer the hit test: dragging changes no note";
    EXPECT_TRUE(h.guiHost.calls().empty());
    EXPECT_TRUE(h.hostOps().empty());
}

TEST_F(KeplowGui, AnOctaveChangedWhileAKeyIsHeldMovesTheReleasedNote) {
    // The note is recomputed at release from the current octave: 36 + 12 = 48. Since it differs
    // from the held 36, noteNumber is sent again.
    h.down(press, 5, 20);  // C3 = 36
    h.set(octaveUp, true);
    h.clear();
    h.up(press, 5, 20);
    EXPECT_EQ(intsSent(h, noteNumber), std::vector<int32_t>{48});
    EXPECT_EQ(keyMessages(h), (std::vector<KeyMessage>{{48, 0}}));
}

TEST_F(KeplowGui, OctavePinsStepWithinZeroToNineAndRelabel) {
    // Nine steps up from octave 3 stop at 9, so only six changes are output (4..9), each with a
    // new label. The label's octave is the internal octave minus 2, so octave 9 reads C7 - B7.
    for (int i = 0; i < 9; ++i) h.set(octaveUp, true);
    EXPECT_EQ(intsSent(h, octaveOut), (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(textsSent(h, rangeLabel).back(), u"C7      -      B7");
    EXPECT_EQ(textsSent(h, rangeLabel).size(), 6u);
    h.clear();
    h.set(octaveUp, false);
    // An octave pin only steps on a true value.
    EXPECT_TRUE(h.guiHost.calls().empty()) << "a false value changes nothing";

    // B is key 11, so at octave 9 it plays 11 + 12 x 9 = 119.
    h.down(press, 101, 20);  // B at octave 9: 119, below the clamp
    EXPECT_EQ(intsSent(h, noteNumber), std::vector<int32_t>{119});
    h.up(press, 0, 0);

    // Twelve steps down stop at octave 0, labelled C-2 - B-2. B then plays 11 + 12 x 0 = 11.
    for (int i = 0; i < 12; ++i) h.set(octaveDown, true);
    EXPECT_EQ(intsSent(h, octaveOut).back(), 0);
    EXPECT_EQ(textsSent(h, rangeLabel).back(), u"C-2      -      B-2");
    h.clear();
    h.down(press, 101, 20);
    EXPECT_EQ(intsSent(h, noteNumber), std::vector<int32_t>{11});
}

TEST_F(KeplowGui, PinValuesFromTheHostAreAnsweredAsTheKeyboardSeesThem) {
    // A host write to the label or note pin is answered with the keyboard's own value: the label
    // from octave 3, and note 36 for key 0. A write to octaveOut is neither echoed nor read into
    // the internal octave.
    h.set(rangeLabel, std::u16string(u"anything"));
    EXPECT_EQ(textsSent(h, rangeLabel), std::vector<std::u16string>{u"C1      -      B1"});
    h.set(noteNumber, int32_t{77});
    EXPECT_EQ(intsSent(h, noteNumber), std::vector<int32_t>{36}) << "replaced by key 0 + 12 x octave 3";
    h.clear();
    h.set(octaveOut, int32_t{7});
    EXPECT_TRUE(intsSent(h, octaveOut).empty()) << "the octave pin keeps the host's value";
    h.down(press, 5, 20);
    EXPECT_EQ(keyMessages(h), (std::vector<KeyMessage>{{36, 1}})) << "the internal octave is still 3";
}

TEST(KeplowGuiLayout, OddRectanglesAndMissingBrushesAreDrawnWithoutFaults) {
    // Empty, inverted, tiny, huge, NaN and infinite rectangles must all still draw the full 48
    // calls with a 0 result and no problems.
    for (const gmpi::Rect r :
         {gmpi::Rect{0, 0, 0, 0}, gmpi::Rect{50, 50, 10, 10}, gmpi::Rect{0, 0, 1, 1}, gmpi::Rect{0, 0, 1e30f, 1e30f},
          gmpi::Rect{nan, nan, nan, nan}, gmpi::Rect{-inf, 0, inf, 10}}) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<float>{r.left, r.top, r.right, r.bottom}));
        GraphicsHarness h{"Keplow", u"Keplow"};
        h.arrange(r.left, r.top, r.right, r.bottom);
        const auto outcome = h.render();
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        EXPECT_EQ(outcome.calls.size(), 48u);
    }
    GraphicsHarness h{"Keplow", u"Keplow"};
    h.arrange(0, 0, 102, 30);
    // With every brush creation refused, drawing still completes, and each fill is passed the null
    // brush as object 0.
    h.graphics.refuse = [](const std::string& op) { return op == "createSolidColorBrush"; };
    const auto outcome = h.render();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
    for (const auto& c : outcome.calls)
        if (c.op == "fillRectangle") {
            EXPECT_EQ(c.objects, std::vector<int32_t>{0}) << "null brushes reach the host";
        }
}

}  // namespace
