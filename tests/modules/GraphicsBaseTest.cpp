// What every drawn GUI inherits from its base, checked through each built library that
// has one: one identity and one count behind both faces, the graphics host taken at
// attach and given back at the end, and the layout answers.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "GraphicsHarness.h"
#include "InterfaceIds.h"
#include "MpString.h"

using kvx_test::GraphicsHarness;

namespace {

// One parameter per built library: the library name the harness loads and the id passed to it with
// that name.
struct Drawn {
    const char* library;
    const char16_t* id;
};

class GraphicsBase : public ::testing::TestWithParam<Drawn> {
protected:
    // Each test builds a fresh harness from its parameter, so logs and reference counts start the
    // same in every test. gui and gfx each hold one reference on the created object, and the count
    // arithmetic below depends on that.
    GraphicsHarness h{GetParam().library, GetParam().id};
};

// Each of the four graphics queries must return the same pointer as h.gfx and add one reference.
// That takes the shared count from 2 to 6, and the addRef below makes it 7.
TEST_P(GraphicsBase, AllFourGraphicsIdentifiersGiveOneFaceWithOneCount) {
    gmpi::IMpUnknown* primary = h.gui.get();
    for (const auto& iid :
         {gmpi::MP_IID_GRAPHICS, gmpi::MP_IID_GRAPHICS2, gmpi::MP_IID_GRAPHICS3, gmpi::MP_IID_GRAPHICS4}) {
        void* out = nullptr;
        EXPECT_EQ(primary->queryInterface(iid, &out), gmpi::RESULT_OK);
        EXPECT_EQ(out, static_cast<void*>(h.gfx.get()));
    }
    // Held: the creator's reference (now the harness's gui), the harness's gfx, four queries.
    EXPECT_EQ(h.gfx->addRef(), 7);
    // Five releases undo the addRef and the four queries, leaving 2. The next two successful
    // queries raise the count to 3 and then 4. The two releases through the primary face then
    // answering 3 and 2 shows that both faces share one count.
    for (int i = 0; i < 5; ++i) h.gfx->release();
    void* back = nullptr;
    EXPECT_EQ(h.gfx->queryInterface(gmpi::MP_IID_UNKNOWN, &back), gmpi::RESULT_OK);
    EXPECT_EQ(back, static_cast<void*>(primary)) << "IMpUnknown gives the primary face from either face";
    EXPECT_EQ(h.gfx->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, &back), gmpi::RESULT_OK);
    EXPECT_EQ(back, static_cast<void*>(primary));
    EXPECT_EQ(primary->release(), 3);
    EXPECT_EQ(primary->release(), 2);
    // out is set to a non-null value first, so the check can show that an unsupported query writes
    // null rather than leaving it untouched.
    back = &back;
    EXPECT_EQ(h.gfx->queryInterface(gmpi::MP_IID_PLUGIN2, &back), gmpi::RESULT_UNSUPPORTED);
    EXPECT_EQ(back, nullptr);
}

TEST_P(GraphicsBase, TheLastReleaseThroughTheGraphicsFaceDestroysIt) {
    // The host count reads 2 while the GUI lives and 1 after it is destroyed, so the GUI holds
    // exactly one host reference from attach until its destructor.
    EXPECT_EQ(h.graphics.host().refs(), 2) << "IGraphicsHost kept since attach";
    // detach takes each pointer out of the harness, so it is not released a second time. Releasing
    // the gui face first leaves 1, so the last release goes through the graphics face.
    EXPECT_EQ(h.gui.detach()->release(), 1);
    EXPECT_EQ(h.gfx.detach()->release(), 0);
    EXPECT_EQ(h.graphics.host().refs(), 1) << "given back by the destructor";
    EXPECT_EQ(h.guiHost.leakedRefs(), 0);
}

// Each axis asks for the available size, but never less than 1. So 0 and negative values become 1,
// 0.5 becomes 1, NaN becomes 1 and infinity passes through. desired starts at -7 so that every
// field shows it was written.
TEST_P(GraphicsBase, MeasureAsksForTheAvailableSizeButAtLeastOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        gmpi::Size available, desired;
    };
    for (const Case& c : {Case{{0, 0}, {1, 1}}, Case{{-5, -1e30f}, {1, 1}}, Case{{300, 40}, {300, 40}},
                          Case{{0.5f, 2}, {1, 2}}, Case{{nan, inf}, {1, inf}}}) {
        gmpi::Size desired{-7, -7};
        EXPECT_EQ(h.gfx->measure(c.available, &desired), 0);
        EXPECT_EQ(desired.width, c.desired.width) << c.available.width;
        EXPECT_EQ(desired.height, c.desired.height) << c.available.height;
    }
    // A null output pointer is refused with RESULT_FAIL rather than dereferenced.
    EXPECT_EQ(h.gfx->measure({1, 1}, nullptr), gmpi::RESULT_FAIL);
}

TEST_P(GraphicsBase, ArrangeKeepsTheRectangleAndRedrawsOnlyOnAChange) {
    // area starts at ones, so reading back four zeros proves getDrawArea wrote an empty default
    // rectangle before any arrange.
    gmpi::Rect area{1, 1, 1, 1};
    EXPECT_EQ(h.gfx->getDrawArea(&area), 0);
    EXPECT_EQ(std::vector<float>({area.left, area.top, area.right, area.bottom}), std::vector<float>(4, 0.0f));

    // hostOps is not cleared between these calls. The repeated identical rectangle adds no second
    // invalidateRect, and each of the four single-edge changes adds one, for 5 in total.
    h.arrange(10, 20, 110, 60);
    h.arrange(10, 20, 110, 60);
    EXPECT_EQ(h.hostOps(), std::vector<std::string>{"invalidateRect"});
    h.arrange(11, 20, 110, 60);
    h.arrange(11, 21, 110, 60);
    h.arrange(11, 21, 111, 60);
    h.arrange(11, 21, 111, 61);
    EXPECT_EQ(h.hostOps().size(), 5u);
    h.arrange(50, 50, 10, 10);  // inverted rectangles are kept as given
    EXPECT_EQ(h.gfx->getDrawArea(&area), 0);
    EXPECT_EQ(std::vector<float>({area.left, area.top, area.right, area.bottom}), (std::vector<float>{50, 50, 10, 10}));
    EXPECT_EQ(h.gfx->arrange(nullptr), gmpi::RESULT_FAIL);
    EXPECT_EQ(h.gfx->getDrawArea(nullptr), gmpi::RESULT_FAIL);
}

TEST_P(GraphicsBase, TheWholeRectangleIsActiveAndHoverIsNotTaken) {
    // Across these flag values and points, hitTestFlags answers the same as hitTest, which ignores
    // the flags. The whole rectangle answers 0, and setPointerOver returns -1 whether hover starts
    // or ends.
    for (int32_t flags : {0, 0x10, 0x10000, -1})
        for (gmpi::Point p : {gmpi::Point{0, 0}, gmpi::Point{-1e9f, 5}, gmpi::Point{1e9f, 1e9f}})
            EXPECT_EQ(h.gfx->hitTestFlags(flags, p), h.gfx->hitTest(p));
    EXPECT_EQ(h.gfx->hitTest({3, 3}), 0);
    EXPECT_EQ(h.gfx->setPointerOver(1), -1);
    EXPECT_EQ(h.gfx->setPointerOver(0), -1);
}

TEST_P(GraphicsBase, AHostWithoutGraphicsServicesStillBindsThePins) {
    // The false argument builds the harness without graphics services. The graphics host stays at
    // its own single reference, while the GUI still takes three references on the GUI host, binds
    // pins, arranges and renders cleanly.
    GraphicsHarness bare{GetParam().library, GetParam().id, false};
    EXPECT_EQ(bare.graphics.host().refs(), 1);
    EXPECT_EQ(bare.guiHost.leakedRefs(), 3) << "the three references every GUI takes";
    EXPECT_EQ(bare.arrange(0, 0, 10, 10), 0);
    EXPECT_TRUE(bare.render().clean());
}

// The test-name suffix is the library name, so failures read as GraphicsBase/Keplow or
// GraphicsBase/Tarnwell.
INSTANTIATE_TEST_SUITE_P(Libraries, GraphicsBase,
                         ::testing::Values(Drawn{"Keplow", u"Keplow"}, Drawn{"Tarnwell", u"Tarnwell"}),
                         [](const auto& p) { return std::string(p.param.library); });

// Keplow leaves these base answers in place: a tooltip query with null output returns -1, and a
// wheel event returns -1.
TEST(GraphicsBase, KeplowKeepsTheDefaultsItDoesNotOverride) {
    GraphicsHarness h{"Keplow", u"Keplow"};
    gmpi_sdk::MpString text;
    EXPECT_EQ(h.gfx->queryToolTip({0, 0}, nullptr), -1);
    EXPECT_EQ(h.wheel(0, 120), -1);
}

}  // namespace
