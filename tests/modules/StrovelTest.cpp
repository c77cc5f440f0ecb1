// Strovel through its built library, with skin images served from memory: where the knob
// is drawn for X and Y and under what clip, relative dragging, the jump to the press
// (and the control too small to jump in), the reset, hit testing on the knob's opaque
// pixels, and the pointer-held and hover outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// The module's pin indexes, numbered from 0 in this order.
enum Pin : int32_t {
    value,
    imageName,
    hint,
    menuItems,
    menuSelection,
    mouseDown,
    mouseDown3,
    mouseDown2,
    frameCount,
    frameCount2,
    x,
    y,
    jump,
    resetValue,
    hover,
    hintOut
};
// press goes into every down and up call. fine scales a move's drag down, and on a press it resets
// to resetValue instead of jumping.
constexpr int32_t press = 0x10, fine = 0x20000;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A knob of two 20 x 20 frames whose left half is opaque and right half transparent.
FakeImage halfOpaqueKnob() {
    // Every pixel starts transparent. The loop sets the alpha byte of columns 0-9 in every row to
    // 255, at 4 bytes a pixel and 20 pixels a row.
    FakeImage image = solidImage(20, 40, {9, 9, 9, 0});
    for (uint32_t row = 0; row < 40; ++row)
        for (uint32_t col = 0; col < 10; ++col) image.pixels[(row * 20 + col) * 4 + 3] = 255;
    return image;
}

class Strovel : public ::testing::Test {
protected:
    Strovel() {
        // A 120 × 120 control with a 20 × 20 knob leaves 100 pixels of travel on each axis. x = y
        // = 0.5 puts the knob at (50, 50), and clear() drops the setup's records.
        h.arrange(0, 0, 120, 120);
        addSkin(h, "knob.png", halfOpaqueKnob(), "frame_size 20 20");
        h.set(imageName, std::u16string(u"knob.png"));
        h.set(x, 0.5f);
        h.set(y, 0.5f);
        h.clear();
    }
    float last(int32_t pin) const {
        // Returns NaN when nothing was sent, so a missing value fails EXPECT_NEAR instead of
        // matching a default.
        const auto sent = floatsSent(h, pin);
        return sent.empty() ? nan : sent.back();
    }

    GraphicsHarness h{"Strovel", u"Strovel"};
};

TEST_F(Strovel, DrawsTheKnobWhereXAndYPlaceIt) {
    struct Case {
        float x, y;
        float left, top;
    };
    // left is x × 100 and top is (1 − y) × 100, both clamped to 0..100. So (0.25, 0.75) gives (25,
    // 25), (1.5, −0.5) gives (100, 100), and NaN draws as 1 on both axes.
    for (const Case c : {Case{0.5f, 0.5f, 50, 50}, Case{1, 0, 100, 100}, Case{0, 1, 0, 0}, Case{1.5f, -0.5f, 100, 100},
                         Case{nan, nan, 100, 0}, Case{0.25f, 0.75f, 25, 25}}) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        h.set(x, c.x);
        h.set(y, c.y);
        const auto outcome = h.render();
        EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
        // One clip over the whole control, one bitmap, then the pop.
        ASSERT_EQ(outcome.calls.size(), 3u);
        EXPECT_EQ(outcome.calls[0].op, "pushAxisAlignedClip");
        EXPECT_EQ(outcome.calls[0].numbers, (std::vector<float>{0, 0, 120, 120}));
        const auto drawn = drawnBitmaps(outcome.calls);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].destination, (std::vector<float>{c.left, c.top, c.left + 20, c.top + 20}));
        EXPECT_EQ(drawn[0].source, (std::vector<float>{0, 0, 20, 20}));
        EXPECT_EQ(drawn[0].interpolation, 1);
        EXPECT_EQ(outcome.calls[2].op, "popAxisAlignedClip");
    }
    h.set(value, 1.0f);
    EXPECT_EQ(drawnBitmaps(h.render().calls).at(0).source, (std::vector<float>{0, 20, 20, 40}))
        << "the value picks the frame";
}

TEST(StrovelImages, PaddingAndPlacementFollowTheLayout) {
    GraphicsHarness h("Strovel", u"Strovel");
    h.arrange(10, 20, 130, 140);  // 120 x 120, away from the origin: the clip is the rectangle itself
    addSkin(h, "knob.png", solidImage(20, 60, {0, 0, 0, 255}), "frame_size 20 20\npadding 3 0 4 0");
    h.set(imageName, std::u16string(u"knob.png"));
    // A 20 × 60 image cut into 20 × 20 frames reports 3 on both frame-count pins.
    EXPECT_EQ(intsSent(h, frameCount), std::vector<int32_t>{3});
    EXPECT_EQ(intsSent(h, frameCount2), std::vector<int32_t>{3});
    h.set(x, 0.5f);
    h.set(y, 0.5f);
    // With the padding, the knob sits at 4 + 0.5 × 96 = 52 across and 3 + 0.5 × 97 = 51.5 down.
    const auto calls = h.render().calls;
    EXPECT_EQ(calls.at(0).numbers, (std::vector<float>{10, 20, 130, 140}));
    // travel 120 - (4 + 20) = 96 across, 120 - (3 + 20) = 97 down
    EXPECT_EQ(drawnBitmaps(calls).at(0).destination, (std::vector<float>{52, 51.5f, 72, 71.5f}));
}

TEST(StrovelImages, DrawsNothingWithoutAnImage) {
    GraphicsHarness h("Strovel", u"Strovel");
    h.arrange(0, 0, 50, 50);
    h.set(imageName, std::u16string(u"missing.png"));
    const auto outcome = h.render();
    EXPECT_TRUE(outcome.clean()) << ::testing::PrintToString(outcome.problems);
    std::vector<std::string> ops;
    for (const auto& c : outcome.calls) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"pushAxisAlignedClip", "popAxisAlignedClip"}));
    EXPECT_EQ(h.gfx->hitTest({1, 1}), 0) << "every point is active";
    h.set(resetValue, 0.25f);
    EXPECT_EQ(h.down(press | fine, 1, 1), 0);
    EXPECT_FALSE(h.graphics.host().captured) << "nothing to drag";
    EXPECT_EQ(floatsSent(h, x), std::vector<float>{0.25f}) << "the reset still happens";
    EXPECT_TRUE(boolsSent(h, mouseDown).empty());
}

TEST_F(Strovel, DragsByThePointersMovement) {
    struct Case {
        int32_t flags;
        std::vector<gmpi::Point> moves;  // after a press at (55, 60), on the knob's opaque half
        float x, y;
    };
    // Moving 40 pixels right and 40 up from the press adds 0.2 to both x and y, or 0.04 with fine.
    // Two moves ending at the same point give the same result, a NaN move is skipped, and (400,
    // 400) clamps x to 1 and y to 0.
    for (const Case& c : {Case{0, {{95, 20}}, 0.7f, 0.7f}, Case{fine, {{95, 20}}, 0.54f, 0.54f},
                          Case{0, {{75, 80}, {95, 20}}, 0.7f, 0.7f}, Case{0, {{400, 400}}, 1.0f, 0.0f},
                          Case{0, {{nan, nan}, {65, 50}}, 0.55f, 0.55f}}) {
        h.set(x, 0.5f);
        h.set(y, 0.5f);
        h.clear();
        EXPECT_EQ(h.gfx->hitTest({55, 60}), 0);
        EXPECT_EQ(h.down(press, 55, 60), 0);
        for (const auto& p : c.moves) EXPECT_EQ(h.move(c.flags, p.x, p.y), 0);
        // The release at (0, 0) moves nothing: the last values sent are those of the final move.
        EXPECT_EQ(h.up(press, 0, 0), 0);
        EXPECT_NEAR(last(x), c.x, 1e-6);
        EXPECT_NEAR(last(y), c.y, 1e-6);
        for (int32_t pin : {x, y})
            for (float v : floatsSent(h, pin)) EXPECT_FALSE(std::isnan(v));
    }
    EXPECT_EQ(h.move(0, 1, 1), -1) << "no capture after the release";
}

// A value the host set outside 0..1 is where the drag starts from; the result is then
// clamped. Only a NaN, which has no place to start from, starts where it is drawn (1).
TEST_F(Strovel, ADragStartsFromThePinsValue) {
    struct Case {
        const char* name;
        float x, y;    // as the host set them
        float dx, dy;  // pointer movement
        std::vector<float> xSent, ySent;
    };
    for (const Case& c : {Case{"AboveOneLeft", 1.5f, 0.5f, -20, 0, {1.0f}, {}},
                          Case{"AHairAboveOneLeft", 1.05f, 0.5f, -20, 0, {0.95f}, {}},
                          Case{"BelowZeroRight", -0.5f, 0.5f, 20, 0, {0.0f}, {}},
                          Case{"AHairBelowZeroUp", 0.5f, -0.05f, 0, -20, {}, {0.05f}},
                          Case{"NaNLeftAndDown", nan, nan, -20, 20, {0.9f}, {0.9f}}}) {
        SCOPED_TRACE(c.name);
        h.set(x, c.x);
        h.set(y, c.y);
        h.clear();
        // A 20-pixel move changes its axis by 0.1. So 1.05 − 0.1 gives 0.95, 1.5 − 0.1 = 1.4
        // clamps to 1, and an axis that does not move sends nothing.
        ASSERT_EQ(h.down(press, 60, 60), 0);
        ASSERT_EQ(h.move(0, 60 + c.dx, 60 + c.dy), 0);
        EXPECT_EQ(h.up(press, 60 + c.dx, 60 + c.dy), 0);
        const auto xs = floatsSent(h, x);
        const auto ys = floatsSent(h, y);
        ASSERT_EQ(xs.size(), c.xSent.size()) << ::testing::PrintToString(xs);
        ASSERT_EQ(ys.size(), c.ySent.size()) << ::testing::PrintToString(ys);
        for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], c.xSent[i], 1e-6);
        for (size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], c.ySent[i], 1e-6);
    }
}

TEST_F(Strovel, PressesReportTheMouseDownOutputs) {
    EXPECT_EQ(h.down(press, 55, 60), 0);
    EXPECT_EQ(h.up(press, 55, 60), 0);
    for (int32_t pin : {mouseDown, mouseDown2, mouseDown3})
        EXPECT_EQ(boolsSent(h, pin), (std::vector<bool>{true, false})) << pin;

    // A release without the capture is not handled but still clears the third output.
    h.guiHost.clear();
    h.down(press, 55, 60);
    // Dropping the host's capture flag makes the module see a release it does not hold.
    h.graphics.host().captured = false;
    EXPECT_EQ(h.up(press, 55, 60), -1);
    EXPECT_EQ(boolsSent(h, mouseDown), std::vector<bool>{true});
    EXPECT_EQ(boolsSent(h, mouseDown3), (std::vector<bool>{true, false}));
}

TEST_F(Strovel, HitsOnlyTheKnobsOpaquePixels) {
    // The knob at (50, 50): its left half is opaque.
    EXPECT_EQ(h.gfx->hitTest({50, 50}), 0);
    // (59.5, 69.5) is in the knob's last opaque pixel, while x 60.5 falls in column 10, the first
    // transparent one.
    EXPECT_EQ(h.gfx->hitTest({59.5f, 69.5f}), 0);
    EXPECT_EQ(h.gfx->hitTest({60.5f, 55}), -1) << "a transparent pixel";
    EXPECT_EQ(h.down(press, 65, 55), 0) << "a press is taken: the host hit-tests first";
    h.up(press, 65, 55);
    // Points left of the knob, just below it at y 70, NaN and huge coordinates all miss.
    for (const gmpi::Point p : {gmpi::Point{49.5f, 55}, gmpi::Point{55, 70}, gmpi::Point{nan, 55},
                                gmpi::Point{55, -1e30f}, gmpi::Point{1e30f, 1e30f}})
        EXPECT_EQ(h.gfx->hitTest(p), -1);
    h.set(jump, true);
    EXPECT_EQ(h.gfx->hitTest({1, 1}), 0) << "jumping makes the whole control active";
    EXPECT_EQ(h.gfx->hitTest({60.5f, 55}), 0);
}

TEST_F(Strovel, JumpsToThePress) {
    struct Case {
        const char* name;
        gmpi::Rect layout;
        int32_t flags;
        gmpi::Point at;
        std::vector<float> xSent, ySent;
    };
    // With 100 pixels of travel, the knob centres on the press: (66, 60) gives x = (66 − 10) / 100
    // = 0.56, while y stays 0.5 and is not sent. A press inside the knob's 50..70 square sends
    // nothing, even on its transparent half at x 64. So does any layout with no travel, and so
    // does a NaN press.
    const std::vector<Case> cases = {
        {"ToTheCorner", {0, 0, 120, 120}, 0, {110, 10}, {1.0f}, {1.0f}},
        {"AlongX", {0, 0, 120, 120}, 0, {66, 60}, {0.56f}, {}},
        {"OnTheKnob", {0, 0, 120, 120}, 0, {64, 56}, {}, {}},
        {"ClampedLow", {0, 0, 120, 120}, 0, {-500, 5000}, {0.0f}, {0.0f}},
        {"ModifierResetsInstead", {0, 0, 120, 120}, fine, {110, 10}, {0.25f}, {0.25f}},
        {"NoRoomAcross", {0, 0, 20, 120}, 0, {15, 100}, {}, {}},
        {"NoRoomDown", {0, 0, 120, 20}, 0, {100, 15}, {}, {}},
        {"SmallerThanTheKnob", {0, 0, 5, 5}, 0, {100, 100}, {}, {}},
        {"NanPress", {0, 0, 120, 120}, 0, {nan, nan}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.arrange(c.layout.left, c.layout.top, c.layout.right, c.layout.bottom);
        h.set(jump, true);
        h.set(resetValue, 0.25f);
        h.set(x, 0.5f);
        h.set(y, 0.5f);
        h.clear();
        EXPECT_EQ(h.down(press | c.flags, c.at.x, c.at.y), 0);
        EXPECT_EQ(floatsSent(h, x), c.xSent);
        EXPECT_EQ(floatsSent(h, y), c.ySent);
        h.up(press, 0, 0);
    }
}

TEST_F(Strovel, MirrorsTheHintOnHover) {
    h.set(hint, std::u16string(u"Pan"));
    EXPECT_TRUE(textsSent(h, hintOut).empty()) << "copied on hover only";
    // Entering sends hover true and copies the hint to hintOut once; leaving sends hover false
    // only.
    EXPECT_EQ(h.gfx->setPointerOver(1), 0);
    EXPECT_EQ(h.gfx->setPointerOver(0), 0);
    EXPECT_EQ(boolsSent(h, hover), (std::vector<bool>{true, false}));
    EXPECT_EQ(textsSent(h, hintOut), std::vector<std::u16string>{u"Pan"});
}

TEST_F(Strovel, ReleasesEverythingItHeld) {
    // hitTest and render run first, so the module has used its image and drawing before gfx and
    // then gui are destroyed.
    h.gfx->hitTest({55, 55});
    h.render();
    h.gfx.reset();
    h.gui.reset();
    EXPECT_TRUE(h.graphics.liveObjects().empty()) << ::testing::PrintToString(h.graphics.liveObjects());
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
}

}  // namespace
