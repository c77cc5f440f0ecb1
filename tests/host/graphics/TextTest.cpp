// Text through the host's services: the font the controls name, both alignments in the
// layout rectangle, and text that is not what it should be.
#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <chrono>
#include <string>

#include "DrawingFixture.h"

namespace kvx_test {
namespace {

struct Ink {
    int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right and bottom inclusive
    bool any() const { return right >= 0; }
};

Ink inkOf(const kvxhost::graphics::Canvas& canvas) {
    Ink ink;
    for (int32_t y = 0; y < canvas.height(); ++y) {
        for (int32_t x = 0; x < canvas.width(); ++x) {
            if (canvas.pixel(x, y).a == 0) continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

gmpi_sdk::RefPtr<gmpi_gui_api::ITextFormat> format(DrawingFixture& f, const char* family, float size) {
    gmpi_sdk::RefPtr<gmpi_gui_api::ITextFormat> result;
    f.factory()->createTextFormat(family, nullptr, 400, 0, 5, size, nullptr,
                                  reinterpret_cast<gmpi_gui_api::ITextFormat**>(result.put()));
    return result;
}

TEST(HostText, ArialIsLiberationSans) {
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* wanted = pango_font_description_from_string("Arial 12");
    PangoFont* font = pango_font_map_load_font(map, context, wanted);
    ASSERT_NE(font, nullptr);
    PangoFontDescription* got = pango_font_describe(font);
    EXPECT_STREQ(pango_font_description_get_family(got), "Liberation Sans")
        << "fontconfig should map Arial to fonts-liberation's Liberation Sans (scripts/install-deps)";
    pango_font_description_free(got);
    g_object_unref(font);
    pango_font_description_free(wanted);
    g_object_unref(context);
    g_object_unref(map);
}

TEST(HostText, TextIsPlacedByBothAlignmentsInItsRectangle) {
    struct Case {
        int32_t text, paragraph;
        int32_t left, right;  // where the ink's left and right edges may lie
        int32_t top, bottom;
    };
    // Layout rectangle 10..90 x 5..35; the ink of "Hi" at 12 units is about 12 x 9.
    const Case cases[] = {
        {0, 0, 10, 40, 5, 20},  {1, 0, 60, 90, 5, 20},  {2, 0, 35, 65, 5, 20},
        {0, 1, 10, 40, 20, 35}, {0, 2, 10, 40, 12, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << c.text << ", paragraph " << c.paragraph);
        DrawingFixture f(100, 40);
        const auto brush = f.solid(colour(0, 0, 0));
        const auto font = format(f, "Arial", 12.0f);
        ASSERT_TRUE(font);
        ASSERT_EQ(font->setTextAlignment(c.text), gmpi::RESULT_OK);
        ASSERT_EQ(font->setParagraphAlignment(c.paragraph), gmpi::RESULT_OK);
        const gmpi::Rect layout{10, 5, 90, 35};
        ASSERT_EQ(f.g().drawText("Hi", 2, font.get(), &layout, brush.get(), 0), gmpi::RESULT_OK);
        const Ink ink = inkOf(f.canvas);
        ASSERT_TRUE(ink.any());
        EXPECT_GE(ink.left, c.left);
        EXPECT_LE(ink.right, c.right);
        EXPECT_GE(ink.top, c.top);
        EXPECT_LE(ink.bottom, c.bottom);
        if (c.text == 2) {
            EXPECT_NEAR((ink.left + ink.right) / 2.0, 50.0, 2.0);
        }
        if (c.paragraph == 2) {
            EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 20.0, 3.0);
        }
    }
}

TEST(HostText, BadTextIsDrawnAsFarAsItGoesAndBadFormatsAreRefused) {
    DrawingFixture a(60, 20), b(60, 20);
    const gmpi::Rect layout{0, 0, 60, 20};
    for (DrawingFixture* f : {&a, &b}) {
        const auto brush = f->solid(colour(0, 0, 0));
        const auto font = format(*f, "Arial", 12.0f);
        const std::string text = f == &a ? std::string("ab\0cd", 5) : std::string("ab");
        EXPECT_EQ(f->g().drawText(text.data(), static_cast<uint32_t>(text.size()), font.get(), &layout, brush.get(), 0),
                  gmpi::RESULT_OK);
    }
    EXPECT_EQ(a.coverage(), b.coverage());  // a zero byte ends the text

    DrawingFixture c(60, 20);
    const auto brush = c.solid(colour(0, 0, 0));
    const auto font = format(c, "Arial", 12.0f);
    EXPECT_EQ(c.g().drawText("\xff\xfe", 2, font.get(), &layout, brush.get(), 0), gmpi::RESULT_OK);
    EXPECT_TRUE(inkOf(c.canvas).any());  // shown as replacement characters
    EXPECT_EQ(font->setTextAlignment(4), gmpi::RESULT_FAIL);
    EXPECT_EQ(font->setParagraphAlignment(-1), gmpi::RESULT_FAIL);

    for (const float size : {0.0f, -3.0f, NAN, 5000.0f}) {
        EXPECT_FALSE(format(c, "Arial", size)) << size;
    }
    EXPECT_TRUE(
        c.logMentions("font \"Arial\" of size 5000 refused (createTextFormat): a size must be above 0 and at "
                      "most 4096"));
}

// One word of 125000 characters took 18 s of CPU at every render: what is laid out is
// capped (cut before a character, and said), and a text laid out once is not laid out
// again for the next canvas, so renders stay quick whatever the text.
TEST(HostText, AnOverlongTextIsLaidOutInBoundedTime) {
    DrawingFixture f(200, 60);
    const auto brush = f.solid(colour(0, 0, 0));
    const auto font = format(f, "Arial", 12.0f);
    font->setTextAlignment(2);
    font->setParagraphAlignment(2);
    const gmpi::Rect layout{10, 10, 130, 40};
    std::string word(125000, 'W');
    word.replace(511, 2, "\xc3\xa9");  // a character across the cut
    const auto started = std::chrono::steady_clock::now();
    for (int render = 0; render < 3; ++render) {
        kvxhost::graphics::Canvas canvas(200, 60, 1.0);
        const auto context = f.services.newContext(canvas);
        EXPECT_EQ(context->face()->drawText(word.data(), static_cast<uint32_t>(word.size()), font.get(), &layout,
                                            brush.get(), 0),
                  gmpi::RESULT_OK);
        EXPECT_TRUE(inkOf(canvas).any());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 1.0) << "three renders of one long word";
    EXPECT_TRUE(f.logMentions("drawText with a text of 125000 bytes lays out the first 511"));
}

}  // namespace
}  // namespace kvx_test
