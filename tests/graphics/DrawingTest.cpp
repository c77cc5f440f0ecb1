// The wrapper layer against the recording graphics services: owned references, create
// operations that leave null wrappers, null wrappers that are safe to use, the gradient
// helper, text conversion and clips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Drawing.h"
#include "RecordingGraphics.h"

using namespace gmpi_gui;
using kvxhost::GfxCall;
using kvxhost::RecordingGraphics;

namespace {

// The fixture owns one reference to the raw context and releases it in its destructor, after every
// wrapper in a test body has gone. refsOf reads a recorded object's count by its id, and
// lastCreated returns the last object id of the most recent call.
class Drawing : public ::testing::Test {
protected:
    ~Drawing() override { context->release(); }
    RecordingGraphics gfx;
    gmpi_gui_api::IDrawingContext* context = gfx.newContext();
    int32_t refsOf(int32_t id) const { return gfx.object(id)->refs(); }
    int32_t lastCreated() const { return gfx.calls().back().objects.back(); }
};

TEST_F(Drawing, WrappersOwnTheirReferences) {
    {
        DrawingContext g{context};
        ASSERT_TRUE(g);
        EXPECT_EQ(refsOf(1), 2) << "the query added one";
        SolidColorBrush a = g.createSolidColorBrush({1, 0, 0, 1});
        const int32_t brush = lastCreated();
        EXPECT_EQ(refsOf(brush), 1);
        {
            // A copy adds a reference and a move only transfers it, so the count stays at 2 until
            // c leaves scope and drops it back to 1.
            SolidColorBrush b = a;
            EXPECT_EQ(refsOf(brush), 2);
            SolidColorBrush c = std::move(b);
            EXPECT_EQ(refsOf(brush), 2);
        }
        EXPECT_EQ(refsOf(brush), 1);
        a = g.createSolidColorBrush({0, 1, 0, 1});
        EXPECT_EQ(refsOf(brush), 0) << "reassigning released the first brush";
    }
    // Only the fixture's own reference to the context (id 1) is left once the wrapper is gone.
    EXPECT_EQ(refsOf(1), 1);
    EXPECT_TRUE(gfx.liveObjects().empty()) << ::testing::PrintToString(gfx.liveObjects());
    EXPECT_TRUE(gfx.faults().empty()) << ::testing::PrintToString(gfx.faults());
}

TEST_F(Drawing, ACreationThatFailsLeavesANullWrapperThatIsSafeToUse) {
    // Refusing every operation makes each create call through the recording graphics fail.
    gfx.refuse = [](const std::string&) { return true; };
    DrawingContext g{context};
    const SolidColorBrush brush = g.createSolidColorBrush({1, 1, 1, 1});
    EXPECT_FALSE(brush);
    // Every method on a null wrapper must return without calling through null; the empty fault
    // list checked below bears this out.
    brush.setColor({0, 0, 0, 1});
    EXPECT_FALSE(g.createLinearGradientBrush({0, {}}, {1, {}}, {0, 0}, {0, 1}));
    const DrawingFactory factory = g.getFactory();
    EXPECT_FALSE(factory);
    const PathGeometry path = factory.createPathGeometry();
    const GeometrySink sink = path.open();
    EXPECT_FALSE(path || sink);
    sink.beginFigure({0, 0});
    sink.addLine({1, 1});
    sink.addArc({{2, 2}, {1, 1}, 0, 1, 0});
    sink.endFigure();
    sink.close();
    const TextFormat format = factory.createTextFormat("Arial", 12);
    format.setTextAlignment(2);
    format.setParagraphAlignment(2);
    const Bitmap bitmap = factory.loadImageFile("x.png");
    // A null bitmap reports width 0, and pixel access on it gives null data, stride 0 and format
    // 0.
    EXPECT_EQ(bitmap.getPixelSize().width, 0u);
    const BitmapPixels pixels = bitmap.accessPixels(1);
    EXPECT_EQ(pixels.pixelData(), nullptr);
    EXPECT_EQ(pixels.rowStride(), 0);
    EXPECT_EQ(pixels.getPixelFormat(), 0);
    // Draw calls still reach the host, with the nulls the wrappers hold.
    g.fillRectangle({0, 0, 1, 1}, brush);
    g.fillGeometry(path, nullptr);
    g.drawText(u"t", format, {0, 0, 1, 1}, brush);
    // Each draw is recorded exactly once, and every object id it passed is 0, meaning null went to
    // the host.
    for (const std::string op : {"fillRectangle", "fillGeometry", "drawText"}) {
        const auto calls = gfx.callsOf(op);
        ASSERT_EQ(calls.size(), 1u) << op;
        for (int32_t id : calls[0].objects) EXPECT_EQ(id, 0) << op;
    }
    EXPECT_TRUE(gfx.faults().empty()) << ::testing::PrintToString(gfx.faults());

    // A wrapper built from null tests false, its calls do nothing, and a ClipScope over it must
    // construct and destruct without failing.
    DrawingContext none{nullptr};
    EXPECT_FALSE(none);
    none.fillRectangle({0, 0, 1, 1}, nullptr);
    EXPECT_FALSE(none.getFactory());
    ClipScope clip{none, {0, 0, 1, 1}};
}

TEST_F(Drawing, AnObjectWithoutAContextGivesANullContext) {
    DrawingContext g{context};
    // The path answers only IMpUnknown, so the context query made by DrawingContext fails and
    // leaves the wrapper null.
    const PathGeometry path = g.getFactory().createPathGeometry();  // answers IMpUnknown only
    EXPECT_FALSE(DrawingContext{path.get()});
}

TEST_F(Drawing, TheGradientHelperMakesTwoStopsAndLetsThemGo) {
    DrawingContext g{context};
    const LinearGradientBrush brush =
        g.createLinearGradientBrush({0.0f, {1, 0, 0, 1}}, {1.0f, {0, 0, 1, 0.5f}}, {1, 2}, {3, 4});
    ASSERT_TRUE(brush);
    const auto stops = gfx.callsOf("createGradientStopCollection");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].ints, std::vector<int32_t>{2});
    // Two stops, each given as its position followed by r, g, b, a: (0; 1,0,0,1) and (1;
    // 0,0,1,0.5).
    EXPECT_EQ(stops[0].numbers, (std::vector<float>{0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f}));
    const GfxCall made = gfx.callsOf("createLinearGradientBrush").at(0);
    EXPECT_EQ(made.numbers, (std::vector<float>{1, 2, 3, 4, 1, 1, 0, 0, 1, 0, 0}));
    // The stop collection goes in as the brush call's first object. Afterwards the helper releases
    // it, leaving the brush as the only holder with count 1.
    EXPECT_EQ(made.objects.front(), stops[0].objects.back());
    EXPECT_EQ(refsOf(stops[0].objects.back()), 0) << "the stop collection is released";
    EXPECT_EQ(refsOf(made.objects.back()), 1);
}

TEST_F(Drawing, TextClipsAndTheFactoryPassWhatTheHostExpects) {
    {
        DrawingContext g{context};
        const DrawingFactory factory = g.getFactory();
        // The UTF-8 font name must reach the host byte for byte.
        const TextFormat format = factory.createTextFormat("F\xC3\xBC", 9.5f);
        const GfxCall created = gfx.calls().back();
        EXPECT_EQ(created.text, "F\xC3\xBC");
        EXPECT_EQ(created.ints, (std::vector<int32_t>{400, 0, 5, 0})) << "normal weight, style, stretch; no locale";
        EXPECT_EQ(created.numbers, std::vector<float>{9.5f});
        EXPECT_EQ(created.objects.front(), 0) << "no font collection";
        const SolidColorBrush brush = g.createSolidColorBrush({0, 0, 0, 1});
        {
            // Each ClipScope pushes a clip when built and pops it when destroyed, in reverse
            // order, so the depth is 2 inside and 0 after.
            ClipScope outer{g, {0, 0, 10, 10}};
            ClipScope inner{g, {1, 1, 9, 9}};
            EXPECT_EQ(gfx.clipDepth(), 2);
            // UTF-16 text is converted to UTF-8 before the call: é takes 2 bytes, t takes 1 and
            // U+1F600 takes 4, so 7 bytes are passed.
            g.drawText(u"\u00E9t\U0001F600", format, {1, 2, 3, 4}, brush);
            // A string_view is passed as bytes without conversion, with its length of 3.
            g.drawText(std::string_view("abc"), format, {1, 2, 3, 4}, brush, 0);
        }
        EXPECT_EQ(gfx.clipDepth(), 0);
        const auto texts = gfx.callsOf("drawText");
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, "\xC3\xA9t\xF0\x9F\x98\x80");
        EXPECT_EQ(texts[0].ints, (std::vector<int32_t>{7, 0})) << "the byte count, not the character count";
        EXPECT_EQ(texts[1].ints, (std::vector<int32_t>{3, 0}));
        EXPECT_EQ(texts[0].numbers, (std::vector<float>{1, 2, 3, 4}));
    }
    EXPECT_TRUE(gfx.liveObjects().empty()) << ::testing::PrintToString(gfx.liveObjects());
}

TEST_F(Drawing, BitmapsComeFromTheFactoryWithTheirPixels) {
    // A 2 by 3 image in format 4 with 24 bytes of value 7, which gives a row stride of 8 bytes.
    gfx.images["knob.png"] = kvxhost::FakeImage{2, 3, 4, std::vector<uint8_t>(24, 7)};
    DrawingContext g{context};
    const Bitmap bitmap = g.getFactory().loadImageFile("knob.png");
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap.getPixelSize().width, 2u);
    EXPECT_EQ(bitmap.getPixelSize().height, 3u);
    const BitmapPixels pixels = bitmap.accessPixels(3);
    ASSERT_NE(pixels.pixelData(), nullptr);
    EXPECT_EQ(pixels.pixelData()[23], 7);
    EXPECT_EQ(pixels.rowStride(), 8);
    EXPECT_EQ(pixels.getPixelFormat(), 4);
    g.drawBitmap(bitmap, {0, 0, 2, 3}, 0.5f, 1, {0, 0, 2, 3});
    EXPECT_EQ(gfx.callsOf("drawBitmap").at(0).ints, std::vector<int32_t>{1});
    // A name that is not in gfx.images gives a null bitmap.
    EXPECT_FALSE(g.getFactory().loadImageFile("missing.png"));
}

}  // namespace
