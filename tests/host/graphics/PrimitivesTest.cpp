// Each drawing primitive of the host's services against the pixels it must give, on a
// small canvas, called through the slots a library calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DrawingFixture.h"
#include "InterfaceIds.h"

namespace kvx_test {
namespace {

using gmpi_gui_api::ArcSegment;
using gmpi_gui_api::GradientStop;

// Each of the 256 byte codes fills its own one-pixel column and must read back unchanged, so any
// drift from converting into linear light and back shows as a mismatch at that column.
TEST(HostDrawing, SolidColoursComeOutAsTheSrgbBytesTheyWereMadeFrom) {
    // Every code through linear light and back: one conversion, no drift.
    DrawingFixture f(256, 1);
    for (int32_t k = 0; k < 256; ++k) {
        const auto v = static_cast<uint8_t>(k);
        const auto brush = f.solid(colour(v, static_cast<uint8_t>(255 - k), v));
        f.fill(static_cast<float>(k), 0, static_cast<float>(k + 1), 1, brush.get());
    }
    for (int32_t k = 0; k < 256; ++k) {
        const auto v = static_cast<uint8_t>(k);
        ASSERT_EQ(f.canvas.pixel(k, 0), (Rgba{v, static_cast<uint8_t>(255 - k), v, 255})) << "code " << k;
    }
}

// White at opacity 0.5 over black must give about 128, half-way in encoded values, where blending
// in linear light would give 188.
TEST(HostDrawing, OpacityBlendsInEncodedValues) {
    DrawingFixture f(2, 1);
    f.canvas.fill({0, 0, 0, 255});
    const auto half = f.solid(colour(255, 255, 255, 0.5f));
    f.fill(0, 0, 2, 1, half.get());
    const Rgba p = f.canvas.pixel(0, 0);
    EXPECT_NEAR(p.r, 128, 1);  // half-way in sRGB values, not in linear light (188)
    EXPECT_EQ(p.a, 255);
}

// Scale multiplies the device coordinates: {2, 3, 6, 8} at 2x covers pixels 4..12 by 6..16. The
// third case gives the corners reversed and must cover the same pixels as the first.
TEST(HostDrawing, FilledRectanglesCoverTheirPixelsAtEachScale) {
    struct Case {
        double scale;
        gmpi::Rect rect;
        int32_t left, top, right, bottom;  // the pixels covered, right and bottom excluded
    };
    for (const Case& c : {Case{1.0, {2, 3, 6, 8}, 2, 3, 6, 8}, Case{2.0, {2, 3, 6, 8}, 4, 6, 12, 16},
                          Case{1.0, {6, 8, 2, 3}, 2, 3, 6, 8}}) {
        SCOPED_TRACE(c.scale);
        DrawingFixture f(16, 16, c.scale);
        const auto brush = f.solid(colour(10, 20, 30));
        ASSERT_EQ(f.g().fillRectangle(&c.rect, brush.get()), gmpi::RESULT_OK);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                ASSERT_EQ(f.canvas.pixel(x, y), inside ? (Rgba{10, 20, 30, 255}) : (Rgba{0, 0, 0, 0})) << x << "," << y;
            }
        }
    }
}

// A stroke of width 2 is centred on each edge, so the edges at 5 and 11 cover columns and rows
// 4..5 and 10..11, as the picture shows.
TEST(HostDrawing, RectangleOutlinesAreStrokedAcrossTheirEdgesWithTheirWidth) {
    DrawingFixture f;
    const auto brush = f.solid(colour(255, 0, 0));
    const gmpi::Rect rect{5, 5, 11, 11};
    ASSERT_EQ(f.g().drawRectangle(&rect, brush.get(), 2.0f, nullptr), gmpi::RESULT_OK);
    EXPECT_EQ(f.coverage(),
              "................\n"
              "................\n"
              "................\n"
              "................\n"
              "....########....\n"
              "....########....\n"
              "....##....##....\n"
              "....##....##....\n"
              "....##....##....\n"
              "....##....##....\n"
              "....########....\n"
              "....########....\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n");
    // Pixel (4, 4) is fully red only if the outer corner is filled to a square point, not rounded
    // or cut.
    EXPECT_EQ(f.canvas.pixel(4, 4), (Rgba{255, 0, 0, 255}));  // mitred corners are whole

    const gmpi::Rect other{1, 1, 3, 3};
    // A width of 0 still returns RESULT_OK but draws nothing.
    EXPECT_EQ(f.g().drawRectangle(&other, brush.get(), 0.0f, nullptr), gmpi::RESULT_OK);
    EXPECT_EQ(f.canvas.pixel(1, 1).a, 0);  // no width, no outline
}

TEST(HostDrawing, LinearGradientsInterpolateInEncodedValuesAndPadTheirEnds) {
    // The gradient runs from y 1 to y 17 over 18 rows. Row 0's centre, 0.5, lies before the start
    // and row 17's, 17.5, past the end, so both take the end stops' colours unmixed.
    DrawingFixture f(1, 18);
    const auto brush = f.gradient({{0.0f, colour(255, 0, 0)}, {1.0f, colour(0, 0, 255)}}, {0, 1}, {0, 17});
    f.fill(0, 0, 1, 18, brush.get());
    EXPECT_EQ(f.canvas.pixel(0, 0), (Rgba{255, 0, 0, 255}));  // before the start: the first stop
    EXPECT_EQ(f.canvas.pixel(0, 17), (Rgba{0, 0, 255, 255}));
    // Here t = (9.5 - 1) / 16 = 0.53125, so red is 255 * 0.46875, about 120, and blue is 255 *
    // 0.53125, about 135.
    const Rgba middle = f.canvas.pixel(0, 9);  // centre 9.5, just past half-way
    EXPECT_NEAR(middle.r, 120, 2);
    EXPECT_NEAR(middle.b, 135, 2);

    // The brush's opacity scales every stop's: on a transparent canvas, half of it is an
    // alpha of about 128, and of a stop that is half opaque already, about 64.
    DrawingFixture faint(1, 18);
    const auto half =
        faint.gradient({{0.0f, colour(255, 0, 0)}, {1.0f, colour(0, 0, 255, 0.5f)}}, {0, 1}, {0, 17}, 0.5f);
    faint.fill(0, 0, 1, 18, half.get());
    EXPECT_NEAR(faint.canvas.pixel(0, 0).a, 128, 1);
    EXPECT_NEAR(faint.canvas.pixel(0, 17).a, 64, 1);
    EXPECT_NEAR(faint.canvas.pixel(0, 0).r, 255, 1);  // un-premultiplied, the stop's own colour

    // Two equal stops must give that colour unchanged in every row, with no rounding drift.
    DrawingFixture same(4, 4);
    const auto flat = same.gradient({{0.0f, colour(40, 90, 200)}, {1.0f, colour(40, 90, 200)}}, {0, 0}, {0, 4});
    same.fill(0, 0, 4, 4, flat.get());
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(same.canvas.pixel(1, y), (Rgba{40, 90, 200, 255}));
}

// A path of one figure from start through the given segments, closed and filled.
std::string filledFigure(gmpi::Point start, const std::vector<ArcSegment>& arcs) {
    DrawingFixture f;
    const auto factory = f.factory();
    gmpi_sdk::RefPtr<gmpi_gui_api::IPathGeometry> path;
    factory->createPathGeometry(reinterpret_cast<gmpi_gui_api::IPathGeometry**>(path.put()));
    {
        gmpi_sdk::RefPtr<gmpi_gui_api::IGeometrySink> sink;
        path->open(reinterpret_cast<gmpi_gui_api::IGeometrySink**>(sink.put()));
        sink->beginFigure(start, 0);
        for (const ArcSegment& arc : arcs) {
            if (arc.size.width < 0) {
                sink->addLine(arc.point);
            } else {
                sink->addArc(&arc);
            }
        }
        sink->endFigure(1);
        sink->close();
    }
    const auto brush = f.solid(colour(0, 0, 0));
    EXPECT_EQ(f.g().fillGeometry(path.get(), brush.get(), nullptr), gmpi::RESULT_OK);
    return f.coverage();
}

// Each coverage row is 16 characters plus a newline, hence y * 17 + x.
bool covered(const std::string& rows, int32_t x, int32_t y) { return rows[static_cast<size_t>(y * 17 + x)] == '#'; }

// y grows downward, so "over the top" means smaller y. For the radius-5 cases the chord from (4,
// 8) to (12, 8) sits 3 from the centre: the small arc rises to y 6, and the large one reaches y 0.
TEST(HostDrawing, ArcsFollowTheirSweepSizeRadiiAndRotation) {
    constexpr int32_t clockwise = 1, counterClockwise = 0, small = 0, large = 1;
    const auto arc = [](float x, float y, float rx, float ry, float rotation, int32_t sweep, int32_t size) {
        return ArcSegment{{x, y}, {rx, ry}, rotation, sweep, size};
    };
    struct Case {
        const char* name;
        gmpi::Point start;
        std::vector<ArcSegment> segments;
        std::vector<std::pair<int32_t, int32_t>> in, out;
    };
    // The unturned 6 x 2 ellipse cannot span the 12 between its ends vertically, so its radii grow
    // to fit, and it widens enough to cover x 4 and x 12 at row 8.
    const Case cases[] = {
        {"clockwise half goes over the top", {4, 8}, {arc(12, 8, 4, 4, 0, clockwise, small)}, {{8, 6}}, {{8, 10}}},
        {"counter-clockwise half goes under",
         {4, 8},
         {arc(12, 8, 4, 4, 0, counterClockwise, small)},
         {{8, 10}},
         {{8, 6}}},
        {"small arc of a larger circle", {4, 8}, {arc(12, 8, 5, 5, 0, clockwise, small)}, {{8, 7}}, {{8, 2}, {8, 9}}},
        {"large arc of the same circle", {4, 8}, {arc(12, 8, 5, 5, 0, clockwise, large)}, {{8, 2}, {8, 7}}, {{8, 9}}},
        {"ellipse turned upright",
         {8, 2},
         {arc(8, 14, 6, 2, 90, clockwise, small), arc(8, 2, 6, 2, 90, clockwise, small)},
         {{8, 4}, {8, 8}, {8, 12}},
         {{4, 8}, {12, 8}}},
        {"the same radii unturned grow to fit",
         {8, 2},
         {arc(8, 14, 6, 2, 0, clockwise, small), arc(8, 2, 6, 2, 0, clockwise, small)},
         {{8, 8}, {4, 8}, {12, 8}},
         {}},
        {"a zero radius is a line",
         {2, 2},
         {arc(14, 14, 0, 0, 0, clockwise, small), {{2, 14}, {-1, -1}, 0, 0, 0}},
         {{4, 10}},
         {{10, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rows = filledFigure(c.start, c.segments);
        for (const auto& [x, y] : c.in) EXPECT_TRUE(covered(rows, x, y)) << x << "," << y << "\n" << rows;
        for (const auto& [x, y] : c.out) EXPECT_FALSE(covered(rows, x, y)) << x << "," << y << "\n" << rows;
    }
}

// While one sink is open, a second open fails. Lines need a begun figure, filling needs a closed
// path, and a closed sink takes no more segments.
TEST(HostDrawing, PathsFillOnlyOnceClosedAndIgnoreCallsOutOfOrder) {
    DrawingFixture f;
    const auto factory = f.factory();
    gmpi_sdk::RefPtr<gmpi_gui_api::IPathGeometry> path;
    factory->createPathGeometry(reinterpret_cast<gmpi_gui_api::IPathGeometry**>(path.put()));
    gmpi_sdk::RefPtr<gmpi_gui_api::IGeometrySink> sink;
    ASSERT_EQ(path->open(reinterpret_cast<gmpi_gui_api::IGeometrySink**>(sink.put())), gmpi::RESULT_OK);
    gmpi_sdk::RefPtr<gmpi_gui_api::IGeometrySink> second;
    EXPECT_EQ(path->open(reinterpret_cast<gmpi_gui_api::IGeometrySink**>(second.put())), gmpi::RESULT_FAIL);
    EXPECT_EQ(sink->addLine({4, 4}), gmpi::RESULT_FAIL);  // no figure begun
    sink->beginFigure({0, 0}, 0);
    sink->addLine({16, 0});
    sink->addLine({16, 16});
    const auto brush = f.solid(colour(0, 0, 0));
    EXPECT_EQ(f.g().fillGeometry(path.get(), brush.get(), nullptr), gmpi::RESULT_FAIL);  // still open
    sink->endFigure(1);
    sink->close();
    EXPECT_EQ(sink->addLine({0, 16}), gmpi::RESULT_FAIL);  // after close
    sink.reset();
    // The closed triangle (0, 0), (16, 0), (16, 16) covers the upper right only.
    EXPECT_EQ(f.g().fillGeometry(path.get(), brush.get(), nullptr), gmpi::RESULT_OK);
    EXPECT_TRUE(covered(f.coverage(), 14, 2));
    EXPECT_FALSE(covered(f.coverage(), 2, 14));
}

// Clipping to outer and then inner leaves their intersection, 4..8 on both axes. After one pop the
// outer clip still holds, and a third pop has no clip to remove, so it fails and is logged.
TEST(HostDrawing, NestedClipsIntersectAndAStrayPopIsIgnored) {
    DrawingFixture f;
    const auto brush = f.solid(colour(0, 0, 0));
    const gmpi::Rect outer{0, 0, 8, 8}, inner{4, 4, 12, 12};
    f.g().pushAxisAlignedClip(&outer);
    f.g().pushAxisAlignedClip(&inner);
    f.fill(0, 0, 16, 16, brush.get());
    f.g().popAxisAlignedClip();
    f.fill(0, 14, 16, 16, brush.get());  // outside the outer clip: nothing
    f.g().popAxisAlignedClip();
    EXPECT_EQ(f.g().popAxisAlignedClip(), gmpi::RESULT_FAIL);
    EXPECT_TRUE(f.logMentions("popAxisAlignedClip without a clip pushed"));
    f.fill(15, 0, 16, 1, brush.get());  // unclipped again
    EXPECT_EQ(f.coverage(),
              "...............#\n"
              "................\n"
              "................\n"
              "................\n"
              "....####........\n"
              "....####........\n"
              "....####........\n"
              "....####........\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n"
              "................\n");
}

// Each bad call returns RESULT_FAIL, draws nothing and is logged. Rejecting a call must not put
// the context itself into an error state.
TEST(HostDrawing, DrawCallsWithMissingOrForeignObjectsAreIgnoredAndLogged) {
    DrawingFixture f;
    const auto brush = f.solid(colour(0, 0, 0));
    int foreign[16] = {};
    const gmpi::Rect r{0, 0, 16, 16};
    const gmpi::Rect notANumber{0, NAN, 16, 16};
    EXPECT_EQ(f.g().fillRectangle(&r, nullptr), gmpi::RESULT_FAIL);
    EXPECT_EQ(f.g().fillRectangle(&r, reinterpret_cast<gmpi_gui_api::IBrush*>(foreign)), gmpi::RESULT_FAIL);
    EXPECT_EQ(f.g().fillRectangle(&notANumber, brush.get()), gmpi::RESULT_FAIL);
    // A live brush passed where a bitmap is expected must be refused.
    EXPECT_EQ(f.g().drawBitmap(reinterpret_cast<gmpi_gui_api::IBitmap*>(brush.get()), &r, 1.0f, 1, &r),
              gmpi::RESULT_FAIL);  // a brush is no bitmap
    EXPECT_EQ(f.g().fillGeometry(nullptr, brush.get(), nullptr), gmpi::RESULT_FAIL);
    EXPECT_EQ(f.g().drawText("x", 1, nullptr, &r, brush.get(), 0), gmpi::RESULT_FAIL);
    EXPECT_EQ(f.coverage().find('#'), std::string::npos);
    EXPECT_TRUE(f.logMentions("fillRectangle with no brush is ignored"));
    EXPECT_TRUE(f.logMentions("not a live brush of this host"));
    EXPECT_TRUE(f.logMentions("not a live bitmap of this host"));
    EXPECT_TRUE(f.context->error().empty());
}

// Asked for the drawing-context identifier, the context answers with its own face and refuses the
// graphics-host identifier. Its factory is the same object the services hand out.
TEST(HostDrawing, ContextAnswersItsIdentifierAndHandsOutTheOneFactory) {
    DrawingFixture f;
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> asked;
    EXPECT_EQ(f.context->queryInterface(gmpi::MP_IID_DRAWING_CONTEXT, asked.put()), gmpi::RESULT_OK);
    EXPECT_EQ(static_cast<void*>(asked.get()), static_cast<void*>(f.context->face()));
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> other;
    EXPECT_EQ(f.context->queryInterface(gmpi::MP_IID_GRAPHICS_HOST, other.put()), gmpi::RESULT_UNSUPPORTED);
    EXPECT_EQ(f.factory().get(), f.services.factoryFace());
}

}  // namespace
}  // namespace kvx_test
