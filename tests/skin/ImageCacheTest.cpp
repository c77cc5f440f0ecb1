// The image cache through a built library that uses it (Glimmox), with images and files
// served from memory: one decode and one metadata read per image and drawing factory,
// shared by every control until the last one goes; the mask and key-colour passes byte
// for byte, with buffers of any size and stride; the hit mask over odd strides; and the
// names the cache asks the host to resolve.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ColourTables.h"
#include "InterfaceIds.h"
#include "SkinImages.h"
#include "Utf16ToUtf8.h"

using kvx_test::addSkin;
using kvx_test::drawnBitmaps;
using kvx_test::GraphicsHarness;
using kvx_test::loadedBitmaps;
using kvx_test::solidImage;
using kvxhost::FakeImage;

namespace {

constexpr int32_t imageNamePin = 1;

struct Control {
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui;
    gmpi_sdk::RefPtr<gmpi_gui_api::IMpGraphics4> gfx;
};

// One more control on the same host as h's.
Control addControl(GraphicsHarness& h) {
    Control c;
    c.gui = h.library.createGui(u"Glimmox", h.graphics.hostObject());
    if (c.gui) c.gui->queryInterface(gmpi::MP_IID_GRAPHICS4, c.gfx.put());
    return c;
}

void showImage(gmpi::IMpUserInterface2B& gui, const std::u16string& name) {
    gui.receivePinValue(imageNamePin, 0, static_cast<int32_t>(name.size() * 2), name.data());
    gui.pinUpdated(imageNamePin, 0);
}

int32_t refsOf(const GraphicsHarness& h, int32_t id) { return h.graphics.object(id)->refs(); }

size_t callsOf(const GraphicsHarness& h, const std::string& op) { return h.guiHost.files.callsOf(op).size(); }

TEST(ImageCache, ControlsOnOneHostShareOneDecode) {
    GraphicsHarness h("Glimmox", u"Glimmox");
    addSkin(h, "knob.png", solidImage(10, 40, {1, 2, 3, 255}), "frame_size 10 10");
    showImage(*h.gui.get(), u"knob.png");
    Control second = addControl(h);
    ASSERT_TRUE(second.gfx);
    showImage(*second.gui.get(), u"knob.png");

    ASSERT_EQ(loadedBitmaps(h.graphics).size(), 1u) << "decoded once";
    EXPECT_EQ(callsOf(h, "openFile"), 1u) << "the metadata file is read once";
    EXPECT_EQ(callsOf(h, "findResourcePath"), 3u) << "each request resolves the name; the first one the metadata too";
    const int32_t bitmap = loadedBitmaps(h.graphics)[0];
    EXPECT_EQ(refsOf(h, bitmap), 3) << "the cache's and one per control";
    const auto first = drawnBitmaps(h.graphics.render(h.gfx.get()).calls);
    const auto other = drawnBitmaps(h.graphics.render(second.gfx.get()).calls);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(first[0].bitmap, bitmap);
    EXPECT_EQ(other[0].bitmap, bitmap);
    EXPECT_EQ(other[0].source, (std::vector<float>{0, 0, 10, 10})) << "and one record: the same frames";

    showImage(*second.gui.get(), u"knob.png");
    EXPECT_EQ(loadedBitmaps(h.graphics).size(), 1u) << "asking again finds the entry";

    second = Control();
    EXPECT_EQ(refsOf(h, bitmap), 2);
    h.gfx.reset();
    h.gui.reset();
    EXPECT_EQ(refsOf(h, bitmap), 0) << "the last control empties the cache";

    Control third = addControl(h);
    showImage(*third.gui.get(), u"knob.png");
    EXPECT_EQ(loadedBitmaps(h.graphics).size(), 2u) << "a control after that decodes again";
    EXPECT_EQ(callsOf(h, "openFile"), 2u);
    third = Control();
    EXPECT_TRUE(h.graphics.liveObjects().empty()) << ::testing::PrintToString(h.graphics.liveObjects());
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
}

TEST(ImageCache, EachDrawingFactoryDecodesItsOwn) {
    GraphicsHarness a("Glimmox", u"Glimmox");
    GraphicsHarness b("Glimmox", u"Glimmox");
    for (GraphicsHarness* h : {&a, &b}) {
        addSkin(*h, "knob.png", solidImage(10, 10, {1, 2, 3, 255}));
        showImage(*h->gui.get(), u"knob.png");
        ASSERT_EQ(loadedBitmaps(h->graphics).size(), 1u);
    }
    // Each host is drawn its own bitmap, never the other factory's.
    EXPECT_EQ(drawnBitmaps(a.render().calls).at(0).bitmap, loadedBitmaps(a.graphics)[0]);
    EXPECT_EQ(drawnBitmaps(b.render().calls).at(0).bitmap, loadedBitmaps(b.graphics)[0]);
    EXPECT_TRUE(a.graphics.faults().empty() && b.graphics.faults().empty());
    // The cache holds b's bitmap until the last control of the library goes: let both go
    // while both hosts still stand, as hosts keep what is referenced.
    for (GraphicsHarness* h : {&a, &b}) {
        h->gfx.reset();
        h->gui.reset();
    }
    EXPECT_TRUE(a.graphics.liveObjects().empty() && b.graphics.liveObjects().empty());
}

TEST(ImageCache, AFailedLoadIsTriedAgain) {
    GraphicsHarness h("Glimmox", u"Glimmox");
    showImage(*h.gui.get(), u"late.png");
    EXPECT_EQ(loadedBitmaps(h.graphics), std::vector<int32_t>{0});
    EXPECT_EQ(callsOf(h, "openFile"), 0u) << "no metadata for an image that did not load";
    addSkin(h, "late.png", solidImage(4, 4, {0, 0, 0, 255}));
    showImage(*h.gui.get(), u"late.png");
    ASSERT_EQ(loadedBitmaps(h.graphics).size(), 2u);
    EXPECT_NE(loadedBitmaps(h.graphics)[1], 0);
    EXPECT_EQ(drawnBitmaps(h.render().calls).size(), 1u);
}

TEST(ImageCache, AsksForTheMetadataFileByTheUnresolvedName) {
    struct Case {
        const char16_t* image;
        const char* metadata;
    };
    for (const Case& c : {Case{u"knob.png", "knob.txt"}, Case{u"skins.old/knob", "skins.old/knob.txt"},
                          Case{u"knob", "knob.txt"}, Case{u"dir\u00e9.v2\\a b.c.png", "dir\xc3\xa9.v2\\a b.c.txt"}}) {
        SCOPED_TRACE(c.metadata);
        GraphicsHarness h("Glimmox", u"Glimmox");
        const std::string name = gmpi_gui::toUtf8(c.image);
        h.guiHost.files.addResource(name, "Image", "/elsewhere/resolved.png");
        h.graphics.images["/elsewhere/resolved.png"] = solidImage(4, 4, {0, 0, 0, 255});
        showImage(*h.gui.get(), c.image);
        const auto finds = h.guiHost.files.callsOf("findResourcePath");
        ASSERT_EQ(finds.size(), 2u);
        EXPECT_EQ(finds[0].text, name);
        EXPECT_EQ(finds[0].type, "Image");
        EXPECT_EQ(finds[1].text, c.metadata);
        EXPECT_EQ(finds[1].type, "ImageMeta");
        EXPECT_EQ(h.graphics.callsOf("loadImageFile").at(0).text, "/elsewhere/resolved.png");
    }
}

// Pixels of the image after loading it with a mask, as the host's bitmap holds them.
// Without a mask image the mask's name resolves to a path that does not decode.
std::vector<uint8_t> maskedPixels(FakeImage image, std::optional<FakeImage> mask, const std::string& name = "knob.bmp",
                                  int32_t maskResult = gmpi::RESULT_OK) {
    GraphicsHarness h("Glimmox", u"Glimmox");
    addSkin(h, name, std::move(image));
    h.guiHost.files.addResource(name.substr(0, name.rfind('.')) + "_mask.bmp", "Image", "/skins/mask.bmp", maskResult);
    if (mask) h.graphics.images["/skins/mask.bmp"] = std::move(*mask);
    std::u16string name16(name.begin(), name.end());
    showImage(*h.gui.get(), name16);
    const auto loaded = loadedBitmaps(h.graphics);
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
    EXPECT_TRUE(h.graphics.liveObjects().size() == 1u) << "the image alone stays; the mask and the locks go";
    return loaded.empty() || loaded[0] == 0 ? std::vector<uint8_t>{} : h.graphics.imageOf(loaded[0])->pixels;
}

TEST(ImageCache, MasksScaleEachPixelByTheMasksFirstByte) {
    // Four pixels; the mask's first bytes 128, 0, 255 and 64 (its other bytes are ignored).
    FakeImage image{4, 1, 0, {255, 255, 255, 9, 255, 10, 20, 9, 255, 255, 255, 9, 100, 50, 0, 9}, std::nullopt};
    const FakeImage mask{4, 1, 0, {128, 1, 2, 3, 0, 255, 255, 255, 255, 0, 0, 0, 64, 64, 64, 64}, std::nullopt};
    EXPECT_EQ(maskedPixels(image, mask),
              (std::vector<uint8_t>{127, 127, 127, 127, 255, 10, 20, 255, 0, 0, 0, 0, 75, 37, 0, 191}));

    // Pixel format 4 scales in linear light.
    image.pixelFormat = 4;
    std::vector<uint8_t> expected = image.pixels;
    for (size_t i = 0; i < 4; ++i) {
        const auto a = static_cast<uint8_t>(255 - mask.pixels[i * 4]);
        for (size_t c = 0; c < 3; ++c) {
            uint8_t& byte = expected[i * 4 + c];
            byte = gmpi_gui::linearToSrgbByte(static_cast<float>(a) * gmpi_gui::gammaToLinear(byte) * 0.003921569f);
        }
        expected[i * 4 + 3] = a;
    }
    EXPECT_EQ(maskedPixels(image, mask), expected);
    EXPECT_EQ(expected[0], 187) << "255 under a mask of 128: half the light, in sRGB";
    EXPECT_EQ(expected[8], 0);
    EXPECT_EQ(expected[4], 255);
}

TEST(ImageCache, OnlyLowerCaseBmpPathsWithAResolvedMaskAreMasked) {
    const FakeImage image = solidImage(2, 2, {200, 200, 200, 255});
    const FakeImage mask = solidImage(2, 2, {255, 255, 255, 255});
    const std::vector<uint8_t> untouched = image.pixels;
    const std::vector<uint8_t> cleared(16, 0);
    EXPECT_EQ(maskedPixels(image, mask, "knob.bmp"), cleared);
    EXPECT_EQ(maskedPixels(image, mask, "knob.BMP"), untouched);
    EXPECT_EQ(maskedPixels(image, mask, "knob.png"), untouched);
    EXPECT_EQ(maskedPixels(image, mask, "knob.bmp", gmpi::RESULT_FAIL), untouched) << "a path without RESULT_OK";
    EXPECT_EQ(maskedPixels(image, std::nullopt, "knob.bmp"), untouched) << "a mask that does not decode";
    EXPECT_EQ(maskedPixels(image, mask, "bmp"), cleared) << "the path's last three bytes decide";
}

TEST(ImageCache, TheMaskPassStaysInsideBothBuffers) {
    struct Case {
        const char* name;
        FakeImage image, mask;
        size_t masked;  // image pixels the pass reaches, in memory order
    };
    const auto numbered = [](uint32_t w, uint32_t h, std::optional<int32_t> stride = {}) {
        const size_t bytes = stride && *stride > 0 ? static_cast<size_t>(*stride) * h : static_cast<size_t>(w) * h * 4;
        FakeImage f{w, h, 0, std::vector<uint8_t>(bytes, 0), stride};
        for (size_t i = 0; i < bytes / 4; ++i) f.pixels[i * 4] = static_cast<uint8_t>(i + 1);
        return f;
    };
    const std::vector<Case> cases = {
        {"SameSize", solidImage(4, 4, {255, 255, 255, 255}), numbered(4, 4), 16},
        {"LargerMask", solidImage(4, 4, {255, 255, 255, 255}), numbered(8, 8), 16},
        {"SmallerMask", solidImage(4, 4, {255, 255, 255, 255}), numbered(2, 2), 4},
        {"ShorterMask", solidImage(4, 4, {255, 255, 255, 255}), numbered(4, 1), 4},
        {"WiderMaskRows", solidImage(4, 4, {255, 255, 255, 255}), numbered(4, 2, 32), 16},
        {"PaddedImageRows", FakeImage{2, 2, 0, std::vector<uint8_t>(24, 255), 12}, numbered(2, 2, 12), 6},
        {"MaskWithoutStride", solidImage(4, 4, {255, 255, 255, 255}), numbered(4, 4, 0), 0},
        {"MaskWithNegativeStride", solidImage(4, 4, {255, 255, 255, 255}), numbered(4, 4, -16), 0},
        {"EmptyImage", FakeImage{0, 0, 0, {}, std::nullopt}, numbered(4, 4), 0},
        {"EmptyMask", solidImage(4, 4, {255, 255, 255, 255}), FakeImage{4, 4, 0, {}, std::nullopt}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> pixels = maskedPixels(c.image, c.mask);
        ASSERT_EQ(pixels.size(), c.image.pixels.size());
        for (size_t i = 0; i < pixels.size() / 4; ++i) {
            // Pixel i meets mask pixel i, whose first byte is i + 1: alpha 254 - i.
            const uint8_t alpha = i < c.masked ? static_cast<uint8_t>(254 - i) : c.image.pixels[i * 4 + 3];
            EXPECT_EQ(pixels[i * 4 + 3], alpha) << "pixel " << i;
        }
    }
}

// Pixels of the image after loading it with metadata that names a transparent pixel.
std::vector<uint8_t> keyedPixels(const FakeImage& image, const std::string& metadata, const char* refused = nullptr) {
    GraphicsHarness h("Glimmox", u"Glimmox");
    addSkin(h, "keyed.png", image, metadata);
    if (refused) h.graphics.refuse = [&](const std::string& op) { return op == refused; };
    showImage(*h.gui.get(), u"keyed.png");
    EXPECT_TRUE(h.graphics.faults().empty()) << ::testing::PrintToString(h.graphics.faults());
    return h.graphics.imageOf(loadedBitmaps(h.graphics).at(0))->pixels;
}

TEST(ImageCache, AKeyColourClearsTheAlphaOfEqualPixels) {
    // 3 x 2: A B C / A' E A, where A' differs from A in its alpha byte only.
    const std::vector<uint8_t> a{10, 20, 30, 255}, b{1, 2, 3, 4}, c{10, 20, 31, 255}, a2{10, 20, 30, 254},
        e{0, 0, 0, 0};
    FakeImage image{3, 2, 0, {}, std::nullopt};
    for (const auto& p : {a, b, c, a2, e, a}) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    std::vector<uint8_t> keyed = image.pixels;
    keyed[3] = keyed[23] = 0;  // both As: alpha 0, colour kept
    EXPECT_EQ(keyedPixels(image, "transparent_pixel 0 0"), keyed);
    EXPECT_EQ(keyedPixels(image, "transparent_pixel 2 1"), keyed);
    std::vector<uint8_t> keyedB = image.pixels;
    keyedB[7] = 0;
    EXPECT_EQ(keyedPixels(image, "transparent_pixel 1 0"), keyedB);

    // Outside the image nothing is read or keyed: (3, 0) would be A' as an index, (0, 2)
    // lies past the buffer.
    for (const char* outside :
         {"transparent_pixel 3 0", "transparent_pixel 0 2", "transparent_pixel 0 -1", "transparent_pixel -1 0",
          "transparent_pixel 2147483647 2147483647", "transparent_pixel 1 -2147483648"}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(keyedPixels(image, outside), image.pixels);
    }
    EXPECT_EQ(keyedPixels(image, "transparent_pixel 0 0", "accessPixels"), image.pixels) << "no pixels, no keying";

    // Padded rows: the key is found at (stride * y) / 4 + x, and the padding is keyed too.
    FakeImage padded{1, 2, 0, {7, 7, 7, 7, 7, 7, 7, 7, 9, 9, 9, 9, 7, 7, 7, 7}, 8};
    EXPECT_EQ(keyedPixels(padded, "transparent_pixel 0 1"),
              (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 9, 9, 9, 0, 7, 7, 7, 7}))
        << "(0, 1) is the third pixel in memory";
    EXPECT_EQ(keyedPixels(padded, "transparent_pixel 0 0"),
              (std::vector<uint8_t>{7, 7, 7, 0, 7, 7, 7, 0, 9, 9, 9, 9, 7, 7, 7, 0}));
}

TEST(ImageCache, TheHitMaskFollowsTheRowStride) {
    // 4 x 3 with rows of 6 pixels; only (1, 2) is opaque, and a padding pixel of row 0 is
    // opaque too, which no position of the image shows.
    FakeImage image{4, 3, 0, std::vector<uint8_t>(6 * 4 * 3, 0), 24};
    image.pixels[(2 * 6 + 1) * 4 + 3] = 255;
    image.pixels[(0 * 6 + 5) * 4 + 3] = 255;
    GraphicsHarness h("Glimmox", u"Glimmox");
    addSkin(h, "grid.png", image);
    showImage(*h.gui.get(), u"grid.png");
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(h.gfx->hitTest({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f}),
                      x == 1 && y == 2 ? 0 : -1)
                << x << "," << y;
}

TEST(ImageCache, RowsShorterThanTheImageHoldOnlyTheirOwnPixels) {
    // 4 wide but rows of 2 pixels: (2, 0) would be the first pixel of row 1 in memory.
    FakeImage image{4, 2, 0, std::vector<uint8_t>(16, 0), 8};
    image.pixels[2 * 4 + 3] = 255;  // (0, 1)
    GraphicsHarness h("Glimmox", u"Glimmox");
    addSkin(h, "short.png", image);
    showImage(*h.gui.get(), u"short.png");
    EXPECT_EQ(h.gfx->hitTest({0.5f, 1.5f}), 0);
    EXPECT_EQ(h.gfx->hitTest({2.5f, 0.5f}), -1);
}

}  // namespace
