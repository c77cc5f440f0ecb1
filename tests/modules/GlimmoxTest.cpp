// Glimmox through its built library, with skin images served from memory: the frame
// each value selects and the rectangles drawn for each picture type, the value each
// mouse response and the wheel make, hit testing on the picture's opaque pixels, the
// status outputs, tooltips and the context menu, and hosts or images that fail.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "InterfaceIds.h"
#include "MpString.h"
#include "SkinImages.h"

using kvx_test::addSkin;
using kvx_test::boolsSent;
using kvx_test::drawnBitmaps;
using kvx_test::floatsSent;
using kvx_test::GraphicsHarness;
using kvx_test::intsSent;
using kvx_test::solidImage;
using kvx_test::textsSent;
using kvxhost::FakeImage;

namespace {

// GUI pin indices 0 to 12 in declaration order, used both to set pins on the control and to read
// back what it sends on them.
enum Pin : int32_t {
    value,
    imageName,
    hint,
    menuItems,
    menuSelection,
    mouseDown,
    mouseDown2,
    frameCount,
    frameCount2,
    mouseResponse,
    hover,
    hintOut,
    modifierDown
};
// Mouse flags as the tests pass them: press is the primary-button flag; a press carrying only fine
// acts as a modifier press; fine in a move or a wheel turn makes a smaller step (20 px up gives
// 0.02 instead of 0.1, one notch 0.01 instead of 0.1); wheelRefused makes onMouseWheel return -1
// with nothing changed.
constexpr int32_t press = 0x10, wheelRefused = 0x10000, fine = 0x20000;
// Quiet NaN, fed in as a value and as mouse coordinates, and returned by lastValue when nothing
// was sent.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The value an int pin holds as the host last heard it (pins start at 0).
int32_t lastInt(const GraphicsHarness& h, int32_t pin) {
    // Falls back to 0 when nothing was sent on the pin, which is what the pins hold before any
    // change.
    const auto sent = intsSent(h, pin);
    return sent.empty() ? 0 : sent.back();
}

// Tests run one harness at a time: a cache entry keeps a host's bitmap until the last
// control of the library goes, so no host may go while another host's control lives.

// frames x (width x height) frames stacked vertically; in frame k only column k % width
// is opaque, so a hit test tells which frame it looked at.
FakeImage columnPerFrame(uint32_t width, uint32_t height, uint32_t frames) {
    // Every pixel starts with alpha 0; then in each image row y, which lies in frame y / height,
    // only the pixel in column (y / height) % width gets alpha 255, the fourth byte of its RGBA
    // quad. With width 8 and height 8, row 17 lies in frame 2, so byte (17 * 8 + 2) * 4 + 3 is
    // made opaque.
    FakeImage image = solidImage(width, height * frames, {10, 20, 30, 0});
    for (uint32_t y = 0; y < height * frames; ++y) image.pixels[(y * width + (y / height) % width) * 4 + 3] = 255;
    return image;
}

class Glimmox : public ::testing::Test {
protected:
    // Every fixture test starts with the control laid out from 0,0 to 100,100, so the positions
    // used below fall inside a 100 x 100 control.
    Glimmox() { h.arrange(0, 0, 100, 100); }
    // An opaque image of 4 frames of 100 x 100 with the given metadata, loaded, and the
    // mouse response taken from it (the pin starts at 0, vertical).
    void load(const std::string& metadata, uint32_t frames = 4) {
        // Set before the image is named, so that the metadata's orientation, not the pin, decides
        // how the mouse moves the value.
        h.set(mouseResponse, -1);
        addSkin(h, "knob.png", solidImage(100, 100 * frames, {1, 2, 3, 255}), "frame_size 100 100\n" + metadata);
        h.set(imageName, std::u16string(u"knob.png"));
        // Forgets the calls the load made, so later checks see only what the test itself causes.
        h.clear();
    }
    float lastValue() const {
        const auto sent = floatsSent(h, value);
        // NaN when nothing was sent, so an EXPECT_NEAR against it fails instead of passing on a
        // default.
        return sent.empty() ? nan : sent.back();
    }

    GraphicsHarness h{"Glimmox", u"Glimmox"};
};

TEST_F(Glimmox, SelectsTheFrameOfTheValue) {
    struct Case {
        float v;
        float top;
    };
    // 640 / 64 gives 10 frames, so frame k has source top 64 k. The cases fit rounding value x 9
    // to the nearest frame: 0.499 x 9 = 4.49 gives frame 4 (top 256), 0.5 x 9 = 4.5 gives frame 5
    // (top 320), 1.0 gives frame 9 (top 576); values above 1 stay at the last frame, and negative
    // values and NaN stay at the first.
    addSkin(h, "knob.png", solidImage(64, 640, {0, 0, 0, 255}), "frame_size 64 64\npadding 2 0 3 0\n");
    h.set(imageName, std::u16string(u"knob.png"));
    for (const Case c : {Case{0.0f, 0}, Case{0.499f, 256}, Case{0.5f, 320}, Case{1.0f, 576}, Case{1.5f, 576},
                         Case{-0.5f, 0}, Case{nan, 0}}) {
        SCOPED_TRACE(c.v);
        h.set(value, c.v);
        const auto outcome = h.render();
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        const auto drawn = drawnBitmaps(outcome.calls);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].source, (std::vector<float>{0, c.top, 64, c.top + 64}));
        // With padding 2 0 3 0 the frame lands at x 3, y 2: the first padding number is the top
        // and the third is the left.
        EXPECT_EQ(drawn[0].destination, (std::vector<float>{3, 2, 67, 66})) << "left and top padding place the frame";
        EXPECT_EQ(drawn[0].opacity, 1.0f);
        EXPECT_EQ(drawn[0].interpolation, 1);
        // The drawn bitmap is the first one the graphics fake loaded.
        EXPECT_EQ(drawn[0].bitmap, kvx_test::loadedBitmaps(h.graphics).at(0));
    }
}

// Each case draws twice. A slider draws its 40 x 200 background frame, then the handle rectangle
// 0,200-40,230 placed along handle_range: drawn vertically, value 0 puts the handle top at 160 and
// value 1 at 10; drawn horizontally, 0 puts its left at 10 and 1 at 160, plus a left padding of 2.
// A handle pushed past the left or top edge by a range end of -15 is cut in source and destination
// alike, keeping 25 of its 40 columns or 15 of its 30 rows. A bargraph draws its lit part and then
// the rest.
TEST(GlimmoxImages, DrawsSlidersAndBargraphsInParts) {
    struct Case {
        const char* name;
        std::string metadata;
        float v;
        std::vector<std::vector<float>> sourceThenDestination;  // per drawBitmap: source, destination
    };
    // Shared slider metadata; cases append an orientation, padding or a second handle_range, which
    // replaces the first. With no orientation line the handle is placed horizontally, and reverse
    // places it as vertical does.
    const std::string fader = "type slider\nframe_size 40 200\nhandle_rect 0 200 40 230\nhandle_range 10 160\n";
    const std::vector<Case> cases = {
        {"VerticalAtZero",
         fader + "orientation vertical",
         0.0f,
         {{0, 0, 40, 200}, {0, 0, 40, 200}, {0, 200, 40, 230}, {0, 160, 40, 190}}},
        {"VerticalAtOne",
         fader + "orientation vertical",
         1.0f,
         {{0, 0, 40, 200}, {0, 0, 40, 200}, {0, 200, 40, 230}, {0, 10, 40, 40}}},
        {"ReversedDrawsVertically",
         fader + "orientation reverse",
         0.0f,
         {{0, 0, 40, 200}, {0, 0, 40, 200}, {0, 200, 40, 230}, {0, 160, 40, 190}}},
        {"HorizontalAtZero",
         fader + "orientation horizontal",
         0.0f,
         {{0, 0, 40, 200}, {0, 0, 40, 200}, {0, 200, 40, 230}, {10, 200, 50, 230}}},
        {"HorizontalAtOne",
         fader + "orientation horizontal\npadding 1 0 2 0",
         1.0f,
         {{0, 0, 40, 200}, {2, 1, 42, 201}, {0, 200, 40, 230}, {162, 201, 202, 231}}},
        {"HorizontalCutAtTheLeft",
         fader + "handle_range -15 100",
         0.0f,
         {{0, 0, 40, 200}, {0, 0, 40, 200}, {15, 200, 40, 230}, {0, 200, 25, 230}}},
        {"VerticalCutAtTheTop",
         fader + "handle_range 100 -15\norientation v",
         0.0f,
         {{0, 0, 40, 200}, {0, 0, 40, 200}, {0, 215, 40, 230}, {0, 0, 40, 15}}},
        // 4 segments of pitch 10 from offset 0: lit height -1, 9, 49; the lit part from the
        // first frame at the bottom, the rest from the second frame.
        {"BargraphUnlit",
         "type bargraph\nframe_size 20 50\nsegment 0 10\nsegment_count 4\npadding 5 5 5 5",
         0.0f,
         {{0, 51, 20, 50}, {0, 51, 20, 50}, {0, 50, 20, 101}, {0, 0, 20, 51}}},
        {"BargraphAtAFifth",
         "type bargraph\nframe_size 20 50\nsegment 0 10\nsegment_count 4",
         0.2f,
         {{0, 41, 20, 50}, {0, 41, 20, 50}, {0, 50, 20, 91}, {0, 0, 20, 41}}},
        {"BargraphFull",
         "type bargraph\nframe_size 20 50\nsegment 0 10\nsegment_count 4",
         1.0f,
         {{0, 1, 20, 50}, {0, 1, 20, 50}, {0, 50, 20, 51}, {0, 0, 20, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsHarness g("Glimmox", u"Glimmox");
        // The same 40 x 230 opaque image serves every case; only the metadata changes how it is
        // cut.
        addSkin(g, "fader.png", solidImage(40, 230, {0, 0, 0, 255}), c.metadata);
        g.set(value, c.v);
        g.set(imageName, std::u16string(u"fader.png"));
        const auto drawn = drawnBitmaps(g.render().calls);
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0].source, c.sourceThenDestination[0]);
        EXPECT_EQ(drawn[0].destination, c.sourceThenDestination[1]);
        EXPECT_EQ(drawn[1].source, c.sourceThenDestination[2]);
        EXPECT_EQ(drawn[1].destination, c.sourceThenDestination[3]);
    }
}

TEST_F(Glimmox, DrawsAPlaceholderWithoutAnImage) {
    // Names that find no image: empty, missing, an embedded NUL ahead of a real name, a lone high
    // surrogate, 100000 characters, and path separators. Each must leave the placeholder: a fill
    // from 0,0 to 8,10, then an "X" drawn in the same rectangle with an Arial text format of size
    // 6.
    const std::u16string odd[] = {
        u"",        u"missing.png", std::u16string(u"\0knob.png", 9), u"\xD800.png", std::u16string(100000, u'.'),
        u"a.b/c\\d"};
    for (const std::u16string& name : odd) {
        // Traced by length, since these names do not print readably.
        SCOPED_TRACE(name.size());
        h.set(imageName, name);
        const auto outcome = h.render();
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        std::vector<std::string> ops;
        for (const auto& c : outcome.calls) ops.push_back(c.op);
        EXPECT_EQ(ops, (std::vector<std::string>{"createSolidColorBrush", "fillRectangle", "setColor", "getFactory",
                                                 "createTextFormat", "drawText"}));
        const auto& calls = outcome.calls;
        EXPECT_EQ(calls[0].numbers, (std::vector<float>{1, 1, 1, 1}));
        EXPECT_EQ(calls[1].numbers, (std::vector<float>{0, 0, 8, 10}));
        EXPECT_EQ(calls[2].numbers, (std::vector<float>{0, 0, 0, 1}));
        EXPECT_EQ(calls[4].text, "Arial");
        EXPECT_EQ(calls[4].ints, (std::vector<int32_t>{400, 0, 5, 0}));
        EXPECT_EQ(calls[4].numbers, std::vector<float>{6.0f});
        EXPECT_EQ(calls[5].text, "X");
        EXPECT_EQ(calls[5].numbers, (std::vector<float>{0, 0, 8, 10}));
        // Without a bitmap there is nothing to hit, so the press and the wheel return -1, and
        // measure asks for 10 x 10 whatever room is offered.
        EXPECT_EQ(h.down(press, 4, 4), -1) << "nothing to press";
        EXPECT_EQ(h.gfx->onMouseWheel(0, 120, {4, 4}), -1);
        gmpi::Size desired{0, 0};
        h.gfx->measure({300, 300}, &desired);
        EXPECT_EQ(desired.width, 10.0f);
        EXPECT_EQ(desired.height, 10.0f);
    }
}

// The values the host sees on the value pin for a press, moves and a release.
struct DragCase {
    const char* name;
    std::string metadata;
    int32_t responsePin;  // -1: the metadata's
    float start;
    gmpi::Point at;  // the press
    std::vector<gmpi::Point> moves;
    // Flags for the moves only; the press and the release always use press.
    int32_t flags;
    std::vector<float> sent;  // on the value pin, after the start value
};

class GlimmoxDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(GlimmoxDrag, MovesTheValueByItsMouseResponse) {
    const DragCase& c = GetParam();
    GraphicsHarness h("Glimmox", u"Glimmox");
    h.arrange(0, 0, 100, 100);
    addSkin(h, "knob.png", solidImage(100, 400, {1, 2, 3, 255}), "frame_size 100 100\n" + c.metadata);
    h.set(mouseResponse, c.responsePin);
    h.set(imageName, std::u16string(u"knob.png"));
    h.set(value, c.start);
    // The response pin and the image are set before the start value and the record is cleared
    // after it, so sent never holds the start value itself.
    h.clear();
    EXPECT_EQ(h.down(press, c.at.x, c.at.y), 0);
    for (const auto& p : c.moves) h.move(c.flags, p.x, p.y);
    h.up(press, c.at.x, c.at.y);
    const auto sent = floatsSent(h, value);
    ASSERT_EQ(sent.size(), c.sent.size()) << ::testing::PrintToString(sent);
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(sent[i], c.sent[i], 1e-6) << i;
}

// Worked numbers from the cases: a plain drag moves 0.005 per pixel, so 20 px up from 0.5 gives
// 0.6 and 200 px up clamps at 1, while fine gives 0.001 per pixel (0.52). Steps count from the
// previous point: 10 px up then 20 px down gives 0.55, then 0.45. Pins 1 and 17 drag horizontally
// even over vertical metadata; a negative pin or no orientation sends nothing; a click sends 1 on
// the press and 0 on the release, each only when it differs from the held value; a NaN move is
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Responses, GlimmoxDrag,
    ::testing::Values(
        DragCase{"VerticalUp", "orientation vertical", -1, 0.5f, {50, 50}, {{50, 30}}, 0, {0.6f}},
        DragCase{"VerticalUpFine", "orientation vertical", -1, 0.5f, {50, 50}, {{50, 30}}, fine, {0.52f}},
        DragCase{"VerticalStopsAtOne", "orientation vertical", -1, 0.5f, {50, 50}, {{50, -150}}, 0, {1.0f}},
        DragCase{
            "VerticalInSteps", "orientation vertical", -1, 0.5f, {50, 50}, {{50, 40}, {50, 60}}, 0, {0.55f, 0.45f}},
        DragCase{"HorizontalRight", "orientation horizontal", -1, 0.5f, {50, 50}, {{70, 50}}, 0, {0.6f}},
        DragCase{
            "ReversedDragsHorizontally", "orientation reverse", -1, 0.5f, {50, 50}, {{50, 30}, {70, 30}}, 0, {0.6f}},
        DragCase{"NoneIgnoresThePress", "", -1, 0.5f, {50, 50}, {{50, 0}, {90, 0}}, 0, {}},
        DragCase{"ClickIsMomentary", "orientation click", -1, 0.0f, {50, 50}, {{80, 10}}, 0, {1.0f, 0.0f}},
        DragCase{"ClickOnAPressedButton", "orientation click", -1, 1.0f, {50, 50}, {}, 0, {0.0f}},
        DragCase{"PinForcesHorizontal", "orientation vertical", 1, 0.5f, {50, 50}, {{50, 30}, {70, 30}}, 0, {0.6f}},
        DragCase{"NegativePinDisables", "orientation vertical", -5, 0.5f, {50, 50}, {{50, 0}}, 0, {}},
        DragCase{"OtherResponsesDragHorizontally", "orientation vertical", 17, 0.5f, {50, 50}, {{60, 50}}, 0, {0.55f}},
        DragCase{
            "NanPositionsMoveNothing", "orientation vertical", -1, 0.5f, {50, 50}, {{nan, nan}, {50, 40}}, 0, {0.55f}},
        // Rotary, in a 100 x 100 control: along the top edge clockwise the turn counts;
        // straight down the centre line the value follows like a vertical drag.
        DragCase{"RotaryClockwise", "orientation rotary", -1, 0.5f, {40, 10}, {{60, 10}}, 0, {0.5f + 0.04899573f}},
        DragCase{"RotaryStraightDown", "orientation rotary", -1, 0.5f, {50, 50}, {{50, 60}}, 0, {0.4f}},
        DragCase{"RotaryFine", "orientation rotary", -1, 0.5f, {50, 50}, {{50, 60}}, fine, {0.49f}}),
    [](const auto& p) { return std::string(p.param.name); });

// Pressing left of centre on the top edge and moving along it raises the value by the turn; moving
// back to the press point returns it to 0.5 within 1e-6, so a turn and its reverse cancel.
TEST_F(Glimmox, RotaryTurnsWithCircles) {
    load("orientation rotary");
    h.set(value, 0.5f);
    h.clear();
    // Press at the top, left of centre; then move along the top edge, clockwise.
    h.down(press, 40, 10);
    h.move(0, 60, 10);
    // The press itself sends nothing; only the move changes the value.
    ASSERT_EQ(floatsSent(h, value).size(), 1u);
    EXPECT_NEAR(lastValue(), 0.5f + 0.04899573f, 1e-6);
    h.move(0, 40, 10);  // and back, anticlockwise
    EXPECT_NEAR(lastValue(), 0.5f, 1e-6);
    h.up(press, 40, 10);
}

// Each press and release on a stepped image moves to the next frame, valued k / (frames - 1), and
// wraps from the last frame to 0: four frames step 0, 1/3, 2/3, 1, then 0. With one frame the
// click sends 0; a value below 0 or NaN counts as frame 0 and steps to 1/3.
TEST(GlimmoxImages, SteppedClicksWalkTheFrames) {
    struct Case {
        const char* name;
        uint32_t height;  // of a 10-wide image cut into frames of 10 x 10
        float start;
        int clicks;
        std::vector<float> sent;
    };
    for (const Case& c :
         {Case{"FourFrames", 40, 0.0f, 4, {1.0f / 3, 2.0f / 3, 1.0f, 0.0f}}, Case{"OneFrame", 10, 0.7f, 1, {0.0f}},
          Case{"BelowZero", 40, -3.0f, 1, {1.0f / 3}}, Case{"NaN", 40, nan, 1, {1.0f / 3}},
          // No whole frame to step to: the one picture shown stays, and so does the value.
          Case{"ShorterThanAFrame", 5, 0.5f, 2, {}}}) {
        SCOPED_TRACE(c.name);
        GraphicsHarness g("Glimmox", u"Glimmox");
        // Frames of 10 x 10 in a 10-wide image, so the height alone sets the frame count: 40 gives
        // four, 5 gives none.
        addSkin(g, "steps.png", solidImage(10, c.height, {1, 2, 3, 255}), "frame_size 10 10\norientation stepped");
        g.set(imageName, std::u16string(u"steps.png"));
        g.set(mouseResponse, -1);
        g.set(value, c.start);
        g.clear();
        for (int i = 0; i < c.clicks; ++i) {
            // Pressed at (5,2), inside the first 10 x 10 frame of the opaque image.
            EXPECT_EQ(g.down(press, 5, 2), 0);
            EXPECT_EQ(g.up(press, 5, 2), 0);
        }
        const auto sent = floatsSent(g, value);
        ASSERT_EQ(sent.size(), c.sent.size()) << ::testing::PrintToString(sent);
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_FLOAT_EQ(sent[i], c.sent[i]);
    }
}

// The wheel steps 0.1 per 120 of delta, scaled linearly (60 gives 0.05) and by a tenth with fine,
// whatever the orientation, and clamped to 0..1, so even the most negative int only reaches 0. The
// refused flag returns -1 and leaves the value.
TEST(GlimmoxImages, TheWheelStepsOverOpaquePixels) {
    struct Case {
        const char* name;
        const char* metadata;
        float start;
        int32_t flags;
        int32_t delta;
        int32_t result;
        float expected;
    };
    for (const Case& c :
         {Case{"NotchUp", "", 0.5f, 0, 120, 0, 0.6f}, Case{"StopsAtOne", "", 0.95f, 0, 120, 0, 1.0f},
          Case{"NotchDown", "orientation click", 0.5f, 0, -120, 0, 0.4f},
          Case{"Fine", "orientation stepped", 0.5f, fine, 120, 0, 0.51f}, Case{"HalfANotch", "", 0.5f, 0, 60, 0, 0.55f},
          Case{"HalfANotchFine", "", 0.5f, fine, 60, 0, 0.505f}, Case{"Refused", "", 0.5f, wheelRefused, 120, -1, 0.5f},
          Case{"HugeDelta", "", 0.5f, 0, -2147483647 - 1, 0, 0.0f}}) {
        SCOPED_TRACE(c.name);
        GraphicsHarness g("Glimmox", u"Glimmox");
        addSkin(g, "knob.png", solidImage(100, 100, {1, 2, 3, 255}), "frame_size 100 100\n" + std::string(c.metadata));
        g.set(imageName, std::u16string(u"knob.png"));
        g.set(value, c.start);
        EXPECT_EQ(g.gfx->onMouseWheel(c.flags, c.delta, {50, 50}), c.result);
        const auto sent = floatsSent(g, value);
        // When nothing was sent the start value is compared, so refused cases and cases that end
        // at the start still check out.
        EXPECT_NEAR(sent.empty() ? c.start : sent.back(), c.expected, 1e-6);
    }
    GraphicsHarness h("Glimmox", u"Glimmox");
    // A fully transparent image: the pixel under the wheel decides, not the control's rectangle.
    addSkin(h, "clear.png", solidImage(100, 100, {1, 2, 3, 0}));
    h.set(imageName, std::u16string(u"clear.png"));
    EXPECT_EQ(h.gfx->onMouseWheel(0, 120, {50, 50}), -1) << "a transparent pixel takes no wheel";
    EXPECT_TRUE(floatsSent(h, value).empty());
}

// A press with fine and no primary flag captures the mouse and raises modifierDown, but sends
// neither mouseDown nor a value; its release lowers modifierDown.
TEST_F(Glimmox, AModifierPressCapturesWithoutTouchingTheValue) {
    load("orientation vertical");
    h.set(value, 0.5f);
    h.clear();
    // Anywhere, even off the picture: no hit test is made.
    EXPECT_EQ(h.down(fine, 500, 500), 0);
    EXPECT_TRUE(h.graphics.host().captured);
    EXPECT_EQ(boolsSent(h, modifierDown), std::vector<bool>{true});
    EXPECT_TRUE(boolsSent(h, mouseDown).empty());
    EXPECT_EQ(h.up(fine, 500, 500), 0);
    EXPECT_EQ(boolsSent(h, modifierDown), (std::vector<bool>{true, false}));
    EXPECT_TRUE(floatsSent(h, value).empty()) << "no move, no change";

    // Moves after it drag from the last press or move.
    h.down(press, 50, 50);
    h.up(press, 50, 50);
    // The fine press at (0,0) does not move the drag origin: the move to (50,40) counts 10 px up
    // from (50,50), where the last primary press and release were, and at the fine rate of 0.001
    // per pixel that gives 0.51.
    h.down(fine, 0, 0);
    h.move(fine, 50, 40);
    EXPECT_NEAR(lastValue(), 0.51f, 1e-6);
    h.up(fine, 50, 40);
}

// A press without the primary flag returns 0 but touches neither capture nor outputs, and a
// release or move without capture returns -1. The host sees setCapture for the press, getCapture
// and releaseCapture for the first release, then only getCapture for the second release and for
// the move.
TEST_F(Glimmox, PressesReportTheMouseDownOutputs) {
    load("orientation vertical");
    EXPECT_EQ(h.down(press, 10, 10), 0);
    EXPECT_EQ(h.down(0, 10, 10), 0) << "a press without the primary flag is taken but does nothing";
    EXPECT_EQ(h.up(press, 10, 10), 0);
    EXPECT_EQ(h.up(press, 10, 10), -1) << "no capture, not handled";
    EXPECT_EQ(h.move(0, 10, 10), -1);
    // mouseDown and mouseDown2 both carry the press and the release.
    EXPECT_EQ(boolsSent(h, mouseDown), (std::vector<bool>{true, false}));
    EXPECT_EQ(boolsSent(h, mouseDown2), (std::vector<bool>{true, false}));
    EXPECT_EQ(h.hostOps(),
              (std::vector<std::string>{"setCapture", "getCapture", "releaseCapture", "getCapture", "getCapture"}));
}

// For frame k, chosen by value k/3 among 4 frames, only column k is hit. Padding 2 0 1 0 puts the
// frame at x 1, y 2, so x = 1 + column + 0.5 is the centre of each column and y 5 is row 3 of the
// frame.
TEST_F(Glimmox, HitsOnlyTheOpaquePixelsOfTheShownFrame) {
    // 4 frames of 8 x 8; frame k is opaque in column k only.
    addSkin(h, "dots.png", columnPerFrame(8, 8, 4), "frame_size 8 8\npadding 2 0 1 0");
    h.set(imageName, std::u16string(u"dots.png"));
    for (int32_t frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        h.set(value, static_cast<float>(frame) / 3.0f);
        for (int32_t column = 0; column < 8; ++column) {
            const float x = 1.0f + static_cast<float>(column) + 0.5f;  // left padding 1
            EXPECT_EQ(h.gfx->hitTest({x, 5.0f}), column == frame ? 0 : -1) << column;
        }
        EXPECT_EQ(h.gfx->hitTestFlags(0, {1.5f + static_cast<float>(frame), 5.0f}), 0);
    }
    // NaN or far-off coordinates, and a point below the 8-pixel frame (y 100), all miss.
    for (const gmpi::Point p : {gmpi::Point{nan, 5}, gmpi::Point{5, nan}, gmpi::Point{-1e30f, 5},
                                gmpi::Point{1e30f, 1e30f}, gmpi::Point{4, 100}})
        EXPECT_EQ(h.gfx->hitTest(p), -1);
    // Across every frame and every point above, the pixels are read by a single call.
    EXPECT_EQ(h.graphics.callsOf("accessPixels").size(), 1u) << "the mask is built once";
    EXPECT_EQ(h.graphics.callsOf("accessPixels").at(0).ints, std::vector<int32_t>{1});
    EXPECT_TRUE(h.graphics.liveObjects().size() <= 1u) << "only the bitmap stays held";
}

// Frame count and measured size per metadata: 4800 / 48 gives 100 frames; padding 1 2 3 4 adds 1 +
// 2 to the height (51) and 3 + 4 to the width (55); a frame height of 0 counts one frame and asks
// for height 0; a frame taller than the image (10 x 1000 on 10 x 20) counts none yet still asks
// for the frame size. Metadata without frame_size on a 30 x 70 image gives 7 frames and 10 x 10,
// matching 70 / 10.
TEST(GlimmoxImages, ReportsFramesAndSize) {
    struct Case {
        const char* metadata;
        uint32_t width, height;
        int32_t frames;
        float desiredWidth, desiredHeight;
    };
    for (const Case& c :
         {Case{"frame_size 48 48", 48, 4800, 100, 48, 48},
          Case{"frame_size 48 48\npadding 1 2 3 4", 48, 4800, 100, 55, 51}, Case{"frame_size 48 0", 48, 4800, 1, 48, 0},
          Case{"", 30, 70, 7, 10, 10}, Case{"frame_size 10 1000", 10, 20, 0, 10, 1000}}) {
        SCOPED_TRACE(c.metadata);
        GraphicsHarness g("Glimmox", u"Glimmox");
        addSkin(g, "knob.png", solidImage(c.width, c.height, {0, 0, 0, 255}), std::string(c.metadata));
        g.set(imageName, std::u16string(u"knob.png"));
        // frameCount and frameCount2 both carry the count.
        EXPECT_EQ(lastInt(g, frameCount), c.frames);
        EXPECT_EQ(lastInt(g, frameCount2), c.frames);
        gmpi::Size desired{0, 0};
        // The offered size of 1 x 1 does not limit the answer.
        EXPECT_EQ(g.gfx->measure({1, 1}, &desired), 0);
        EXPECT_EQ(desired.width, c.desiredWidth);
        EXPECT_EQ(desired.height, c.desiredHeight);
        EXPECT_EQ(g.hostOps(), (std::vector<std::string>{"getHostFactory", "requestLayout", "invalidateRect"}))
            << "a load asks for a layout and a redraw";
        const auto outcome = g.render();
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
    }
    // No metadata file at all: one frame as large as the image.
    GraphicsHarness h("Glimmox", u"Glimmox");
    addSkin(h, "plain.png", solidImage(30, 70, {0, 0, 0, 255}));
    h.set(imageName, std::u16string(u"plain.png"));
    EXPECT_EQ(lastInt(h, frameCount), 1);
    gmpi::Size desired{0, 0};
    h.gfx->measure({1, 1}, &desired);
    EXPECT_EQ(desired.width, 30.0f);
    EXPECT_EQ(desired.height, 70.0f);
}

// The hint is mirrored to hintOut, and a value the host writes into hintOut is overwritten by
// sending the hint again. Emptying hintOut through receivePinValue with size 0 and no notify goes
// unnoticed, so the third send comes from the hover change.
TEST_F(Glimmox, MirrorsTheHintAndReportsHover) {
    h.set(hint, std::u16string(u"Gain \u00e9"));
    EXPECT_EQ(textsSent(h, hintOut), std::vector<std::u16string>{u"Gain \u00e9"});
    h.set(hintOut, std::u16string(u"overwritten"));
    EXPECT_EQ(textsSent(h, hintOut), (std::vector<std::u16string>{u"Gain \u00e9", u"Gain \u00e9"}))
        << "a text the host writes into the mirror is replaced at once";
    h.gui->receivePinValue(hintOut, 0, 0, nullptr);  // emptied without a notification
    EXPECT_EQ(h.gfx->setPointerOver(1), 0);
    EXPECT_EQ(h.gfx->setPointerOver(0), 0);
    EXPECT_EQ(boolsSent(h, hover), (std::vector<bool>{true, false}));
    EXPECT_EQ(textsSent(h, hintOut).size(), 3u) << "hovering refreshes the mirror";

    // Both tooltip routes return the hint as UTF-8, where é becomes the bytes C3 A9.
    gmpi_sdk::MpString tip;
    EXPECT_EQ(h.gfx->queryToolTip({0, 0}, &tip), 0);
    EXPECT_EQ(tip.str(), "Gain \xc3\xa9");
    EXPECT_EQ(h.gui->queryToolTip(0, 0, &tip), 0);
    EXPECT_EQ(tip.str(), "Gain \xc3\xa9");
    // With an empty hint the GUI route answers RESULT_UNSUPPORTED, while the graphics route still
    // answers 0 with an empty text; a null out-parameter fails.
    h.set(hint, std::u16string());
    EXPECT_EQ(h.gui->queryToolTip(0, 0, &tip), gmpi::RESULT_UNSUPPORTED) << "an empty hint has no tooltip";
    EXPECT_EQ(h.gfx->queryToolTip({0, 0}, &tip), 0);
    EXPECT_EQ(tip.str(), "");
    EXPECT_EQ(h.gfx->queryToolTip({0, 0}, nullptr), gmpi::RESULT_FAIL);
}

// A context menu sink as the host hands it to fillContextMenu.
class ContextMenu final : public gmpi::IContextItemSink {
public:
    struct Item {
        std::string text;
        int32_t id, flags;
        bool operator==(const Item& o) const { return text == o.text && id == o.id && flags == o.flags; }
    };
    // Only the context item sink id is answered; the out pointer is nulled first, so any other id
    // hands back nothing.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_CONTEXT_ITEM_SINK)) return gmpi::RESULT_UNSUPPORTED;
        *out = this;
        ++refs;
        return gmpi::RESULT_OK;
    }
    int32_t addRef() noexcept override { return ++refs; }
    int32_t release() noexcept override { return --refs; }
    int32_t addContextItem(const char* text, int32_t id, int32_t flags) noexcept override {
        items.push_back({text, id, flags});
        return gmpi::RESULT_OK;
    }
    std::vector<Item> items;
    int32_t refs = 1;
};

// Items are split at commas and numbered by position: ---- and >>>> get flag 8; |||| and <<<< use
// up ids 2 and 3 without being added; --- and -- x are plain items; Learn=7 takes id 7 and the
// name Learn; Ä arrives as UTF-8 with id 8.
TEST_F(Glimmox, FillsTheContextMenuAndReportsTheChoice) {
    h.set(menuItems, std::u16string(u"Reset, ----, ||||, <<<<, >>>>, ---, -- x, Learn=7, \u00c4"));
    ContextMenu menu;
    EXPECT_EQ(h.gui->fillContextMenu(1, 2, &menu), 0);
    EXPECT_EQ(menu.refs, 1) << "the sink is given back";
    const std::vector<ContextMenu::Item> expected = {{"Reset", 0, 0}, {"----", 1, 8},  {">>>>", 4, 8},    {"---", 5, 0},
                                                     {"-- x", 6, 0},  {"Learn", 7, 0}, {"\xc3\x84", 8, 0}};
    EXPECT_EQ(menu.items, expected);

    h.set(menuItems, std::u16string(u"range 0,2000000000"));
    ContextMenu big;
    EXPECT_EQ(h.gui->fillContextMenu(1, 2, &big), 0);
    EXPECT_EQ(big.items.size(), 10000u) << "a range as long as 2^31 items is cut";

    // An object that is not a context item sink still gets 0 back.
    gmpi_sdk::MpString notAMenu;
    EXPECT_EQ(h.gui->fillContextMenu(1, 2, &notAMenu), 0);

    // A choice is sent and then followed at once by -1, so every choice reaches the host as a
    // change; choosing -1 itself sends nothing, since the pin already holds -1.
    EXPECT_EQ(h.gui->contextItemChosen(3), 0);
    EXPECT_EQ(intsSent(h, menuSelection), (std::vector<int32_t>{3, -1}));
    h.guiHost.clear();
    EXPECT_EQ(h.gui->contextItemChosen(-1), 0);
    EXPECT_TRUE(intsSent(h, menuSelection).empty()) << "-1 is already there";
    EXPECT_EQ(h.gui->contextItemChosen(0), 0);
    EXPECT_EQ(intsSent(h, menuSelection), (std::vector<int32_t>{0, -1}));
}

// Degenerate images and metadata: empty and extreme sizes, a frame four billion wide, handle and
// padding values at the int limits and beyond, a huge bargraph, 4-byte rows for 16-pixel lines, a
// negative stride, and no pixels. For every value and point, a render, hit test, press, move,
// wheel and release are run; the checks are only that each render is clean and draws a bitmap,
// that no NaN is sent, and that the graphics fake records no faults.
TEST(GlimmoxImages, SurvivesOddImagesAndMetadata) {
    struct Case {
        const char* name;
        FakeImage image;
        std::string metadata;
    };
    const std::vector<Case> cases = {
        {"Empty", solidImage(0, 0, {0, 0, 0, 255}), ""},
        {"Tall", solidImage(1, 100000, {0, 0, 0, 255}), "frame_size 1 1\norientation stepped"},
        {"Wide", solidImage(100000, 1, {0, 0, 0, 255}), "frame_size 100000 1"},
        {"FrameLargerThanImage", solidImage(4, 4, {0, 0, 0, 255}), "frame_size 4000000000 4000000000"},
        {"HugeNumbers", solidImage(4, 4, {0, 0, 0, 255}),
         "type slider\nhandle_range -2147483648 2147483647\nhandle_rect -99999999999 -5 99999999999 1e9\n"
         "padding -2147483648 2147483647 -2147483648 2147483647"},
        {"HugeBargraph", solidImage(4, 8, {0, 0, 0, 255}),
         "type bargraph\nsegment 2147483647 2147483647\nsegment_count 2147483647"},
        {"NegativeSlider", solidImage(4, 4, {0, 0, 0, 255}),
         "type slider\norientation vertical\nhandle_range 0 -2147483648"},
        {"ShortStride", FakeImage{16, 16, 0, std::vector<uint8_t>(16 * 4, 255), 4}, "frame_size 16 4"},
        {"NegativeStride", FakeImage{16, 16, 0, std::vector<uint8_t>(64, 255), -64}, "frame_size 16 4"},
        {"NoPixels", FakeImage{16, 16, 0, {}, std::nullopt}, "frame_size 16 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsHarness g("Glimmox", u"Glimmox");
        g.arrange(0, 0, 50, 50);
        addSkin(g, "odd.png", c.image, c.metadata);
        g.set(imageName, std::u16string(u"odd.png"));
        // Every case still gets a bitmap loaded, even the empty image.
        ASSERT_EQ(kvx_test::loadedBitmaps(g.graphics).size(), 1u);
        for (float v : {0.0f, 0.3f, 1.0f, nan, -1e30f, 1e30f}) {
            g.set(value, v);
            const auto outcome = g.render();
            EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
            EXPECT_EQ(drawnBitmaps(outcome.calls).empty(), false);
            for (const gmpi::Point p : {gmpi::Point{0, 0}, gmpi::Point{2, 2}, gmpi::Point{nan, 0},
                                        gmpi::Point{1e30f, -1e30f}, gmpi::Point{3, 99999}}) {
                g.gfx->hitTest(p);
                g.down(press, p.x, p.y);
                g.move(0, p.y, p.x);
                g.gfx->onMouseWheel(0, 120, p);
                g.up(press, p.x, p.y);
            }
        }
        for (float v : floatsSent(g, value)) EXPECT_FALSE(std::isnan(v)) << "only finite values are sent";
        EXPECT_TRUE(g.graphics.faults().empty()) << ::testing::PrintToString(g.graphics.faults());
    }
}

// Each case makes one host call fail. Without a factory, an image load or a resource path nothing
// loads, and the placeholder's text is drawn last. With the metadata file unreadable the image
// loads but transparent_pixel 0 0 is never applied, so the opaque middle is hit (0). When
// everything works the one colour is keyed out and the hit misses (-1), as it also does when
// accessPixels is refused.
TEST(GlimmoxImages, AFailingHostLeavesThePlaceholder) {
    struct Case {
        const char* refusedGraphics;  // refused by the drawing host, or null
        const char* refusedFiles;     // refused by the file host, or null
        bool loads;
        int32_t hit;  // hitTest in the middle of the first frame
    };
    // The metadata keys out the image's one colour; without it (or without access to the
    // pixels) nothing is keyed.
    for (const Case& c : {Case{"getHostFactory", nullptr, false, -1}, Case{"loadImageFile", nullptr, false, -1},
                          Case{nullptr, "findResourcePath", false, -1}, Case{"accessPixels", nullptr, true, -1},
                          Case{nullptr, "openFile", true, 0}, Case{nullptr, "getFileSize", true, 0},
                          Case{nullptr, "read", true, 0}, Case{nullptr, nullptr, true, -1}}) {
        SCOPED_TRACE(c.refusedGraphics ? c.refusedGraphics : c.refusedFiles ? c.refusedFiles : "nothing refused");
        GraphicsHarness g("Glimmox", u"Glimmox");
        addSkin(g, "knob.png", solidImage(10, 40, {0, 0, 0, 255}), "frame_size 10 10\ntransparent_pixel 0 0");
        // The lambdas capture the loop's case by reference; each harness is destroyed within its
        // own iteration, before c changes.
        if (c.refusedGraphics) g.graphics.refuse = [&](const std::string& op) { return op == c.refusedGraphics; };
        if (c.refusedFiles) g.guiHost.files.refuse = [&](const std::string& op) { return op == c.refusedFiles; };
        g.set(value, 1.0f);
        EXPECT_EQ(g.set(imageName, std::u16string(u"knob.png")), 0);
        const auto outcome = g.render();
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        const auto drawn = drawnBitmaps(outcome.calls);
        EXPECT_EQ(drawn.size(), c.loads ? 1u : 0u);
        EXPECT_EQ(outcome.calls.back().op, c.loads ? "drawBitmap" : "drawText");
        EXPECT_EQ(g.gfx->hitTest({5, 5}), c.hit);
        // Whichever call fails, no file is left open.
        EXPECT_EQ(g.guiHost.files.openFiles(), 0);
        EXPECT_TRUE(g.guiHost.files.faults().empty()) << ::testing::PrintToString(g.guiHost.files.faults());
    }
}

// After a hit test has built the mask and a render has drawn, dropping the graphics interface and
// then the GUI must release every graphics object and leave the host's reference count at 1.
TEST_F(Glimmox, ReleasesEverythingItHeld) {
    load("frame_size 100 100\ntransparent_pixel 1 1");
    h.gfx->hitTest({5, 5});
    h.render();
    h.gfx.reset();
    h.gui.reset();
    EXPECT_TRUE(h.graphics.liveObjects().empty()) << ::testing::PrintToString(h.graphics.liveObjects());
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
    EXPECT_EQ(h.graphics.host().refs(), 1);
}

}  // namespace
