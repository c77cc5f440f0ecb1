// Skin images through the host's drawing factory: PNG and BMP decoded into locked pixels
// of the documented format, drawn from a source rectangle into a destination, and files
// that are not good images refused with a message instead of a crash.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "DrawingFixture.h"
#include "Subprocess.h"

namespace kvx_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A 24-bit BMP of rows given top to bottom, each pixel r, g, b.
Bytes bmp24(int32_t width, int32_t height, const std::vector<Rgba>& topDown) {
    const int32_t rowBytes = (width * 3 + 3) / 4 * 4;
    const int32_t dataBytes = rowBytes * height;
    Bytes b(static_cast<size_t>(54 + dataBytes), 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    put32(34, static_cast<uint32_t>(dataBytes));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = &b[static_cast<size_t>(54 + (height - 1 - y) * rowBytes)];  // stored bottom-up
        for (int32_t x = 0; x < width; ++x) {
            const Rgba& p = topDown[static_cast<size_t>(y * width + x)];
            row[x * 3] = p.b;
            row[x * 3 + 1] = p.g;
            row[x * 3 + 2] = p.r;
        }
    }
    return b;
}

// A PNG of the pixels (un-premultiplied), rows top to bottom, written by the host.
std::string png(const ScratchFolder& folder, const std::string& name, int32_t width, int32_t height,
                const std::vector<Rgba>& pixels) {
    kvxhost::graphics::DecodedImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    for (const Rgba& p : pixels) image.rgba.insert(image.rgba.end(), {p.r, p.g, p.b, p.a});
    const std::string path = folder.file(name);
    kvxhost::graphics::writePng(image, path);
    return path;
}

// One PNG chunk, with its length and CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A well-formed RGBA PNG whose header promises `height` rows and whose image data holds
// `rows` of them (filter 0, opaque grey): every chunk whole, its CRCs right.
std::string pngWithRows(uint32_t width, uint32_t height, uint32_t rows) {
    std::string ihdr;
    for (const uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(v >> shift);
    ihdr += std::string{8, 6, 0, 0, 0};
    std::string raw;
    for (uint32_t y = 0; y < rows; ++y) {
        raw += '\0';
        for (uint32_t x = 0; x < width; ++x) raw += std::string{'\x80', '\x80', '\x80', '\xff'};
    }
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
           pngChunk("IEND", "");
}

gmpi_sdk::RefPtr<gmpi_gui_api::IBitmap> load(DrawingFixture& f, const std::string& path) {
    gmpi_sdk::RefPtr<gmpi_gui_api::IBitmap> bitmap;
    f.factory()->loadImageFile(path.c_str(), reinterpret_cast<gmpi_gui_api::IBitmap**>(bitmap.put()));
    return bitmap;
}

// The four bytes of pixel (x, y) of locked pixels, in memory order.
std::vector<uint8_t> lockedBytes(gmpi_gui_api::IBitmapPixels& pixels, int32_t x, int32_t y) {
    const uint8_t* p = pixels.pixelData() + y * pixels.rowStride() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(HostImages, PngAndBmpLockAsPremultipliedBlueGreenRedAlpha) {
    ScratchFolder folder;
    DrawingFixture f;
    const auto fromPng =
        load(f, png(folder, "a.png", 2, 2, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 255}}));
    const auto fromBmp =
        load(f, folder.write(
                    "a.bmp",
                    bmp24(3, 2,
                          {{255, 0, 0, 0}, {0, 255, 0, 0}, {1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {0, 0, 255, 0}})));
    ASSERT_TRUE(fromPng);
    ASSERT_TRUE(fromBmp);

    gmpi_gui_api::PixelSize size{};
    fromBmp->getPixelSize(&size);
    EXPECT_EQ(size.width, 3u);
    EXPECT_EQ(size.height, 2u);

    gmpi_sdk::RefPtr<gmpi_gui_api::IBitmapPixels> pixels;
    ASSERT_EQ(fromPng->accessPixels(reinterpret_cast<gmpi_gui_api::IBitmapPixels**>(pixels.put()), 1), gmpi::RESULT_OK);
    EXPECT_EQ(pixels->getPixelFormat(), kvxhost::graphics::pixelFormatSrgbPremultiplied);
    EXPECT_EQ(pixels->getPixelFormat(), 1);
    EXPECT_GE(pixels->rowStride(), 8);
    EXPECT_EQ(lockedBytes(*pixels, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(lockedBytes(*pixels, 1, 0), (std::vector<uint8_t>{0, 128, 0, 128}));
    EXPECT_EQ(lockedBytes(*pixels, 0, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(lockedBytes(*pixels, 1, 1), (std::vector<uint8_t>{30, 20, 10, 255}));

    gmpi_sdk::RefPtr<gmpi_gui_api::IBitmapPixels> bmpPixels;
    fromBmp->accessPixels(reinterpret_cast<gmpi_gui_api::IBitmapPixels**>(bmpPixels.put()), 1);
    EXPECT_EQ(lockedBytes(*bmpPixels, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));  // the top row comes first
    EXPECT_EQ(lockedBytes(*bmpPixels, 2, 1), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(HostImages, FilesThatAreNoGoodImageGiveNoBitmapAndSaySo) {
    ScratchFolder folder;
    DrawingFixture probe;
    const std::string good = png(folder, "good.png", 4, 4, std::vector<Rgba>(16, Rgba{1, 2, 3, 255}));
    const std::string goodBytes = readFile(good);
    const std::string knobBytes = readFile(std::string(KVX_SKINS) + "/knob.png");
    std::string hugePng = goodBytes;
    hugePng[16] = 0x00;
    hugePng[17] = 0x10;  // width 1048576 + 4
    std::string flipped = goodBytes;
    for (size_t i = 41; i < flipped.size() - 12; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    const Bytes bmp = bmp24(4, 4, std::vector<Rgba>(16, Rgba{9, 9, 9, 0}));
    Bytes tallBmp = bmp;
    tallBmp[24] = 0x01;  // height 65540
    Bytes emptyBmp = bmp;
    emptyBmp[18] = 0;  // width 0
    Bytes farBmp = bmp;
    farBmp[13] = 0x7f;  // pixels from byte 2 GiB on: the decoder would make a buffer that large
    Bytes oddBmp = bmp;
    oddBmp[17] = 0x03;  // a header of 48 MiB
    Bytes paletteBmp = bmp;
    paletteBmp[49] = 0xff;  // 4278190080 colours used: the decoder would make a table of 16 GiB

    struct Case {
        const char* name;
        std::string bytes;
        const char* words;
    };
    const Case cases[] = {
        {"empty.png", "", "empty file"},
        {"text.png", "width 40\n", "neither a PNG nor a BMP"},
        {"cut.png", goodBytes.substr(0, 20), "without its header"},
        {"truncated.png", goodBytes.substr(0, 45), "truncated PNG"},
        {"third.png", knobBytes.substr(0, knobBytes.size() / 3), "truncated PNG"},  // drawn as grey rows once
        {"unended.png", goodBytes.substr(0, goodBytes.size() - 12), "end before its IEND chunk"},
        {"halfrows.png", pngWithRows(4, 8, 4), "incomplete PNG"},
        {"scrambled.png", flipped, "corrupt"},
        {"huge.png", hugePng, "above the limit"},
        {"cut.bmp", std::string(reinterpret_cast<const char*>(bmp.data()), 16), "cut off"},
        {"truncated.bmp", std::string(reinterpret_cast<const char*>(bmp.data()), 60), "truncated BMP"},
        {"tall.bmp", std::string(tallBmp.begin(), tallBmp.end()), "above the limit"},
        {"flat.bmp", std::string(emptyBmp.begin(), emptyBmp.end()), "0 x 4 pixels"},
        {"far.bmp", std::string(farBmp.begin(), farBmp.end()), "would start at byte"},
        {"odd.bmp", std::string(oddBmp.begin(), oddBmp.end()), "header of an unknown kind"},
        {"palette.bmp", std::string(paletteBmp.begin(), paletteBmp.end()), "colour table of 4278190080 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawingFixture f;
        const std::string path = folder.write(c.name, c.bytes);
        gmpi_gui_api::IBitmap* bitmap = reinterpret_cast<gmpi_gui_api::IBitmap*>(&f);  // overwritten
        EXPECT_EQ(f.factory()->loadImageFile(path.c_str(), &bitmap), gmpi::RESULT_FAIL);
        EXPECT_EQ(bitmap, nullptr);
        ASSERT_EQ(f.log->messages().size(), 1u);
        EXPECT_NE(f.log->messages()[0].find(path), std::string::npos) << f.log->messages()[0];
        EXPECT_NE(f.log->messages()[0].find(c.words), std::string::npos) << f.log->messages()[0];
    }
    // The same rows, all there, decode: the check asks for no more than the header says.
    DrawingFixture whole;
    EXPECT_TRUE(load(whole, folder.write("whole.png", pngWithRows(4, 8, 8)))) << whole.log->messages().size();

    DrawingFixture f;
    EXPECT_FALSE(load(f, folder.file("missing.png")));
    EXPECT_FALSE(load(f, folder.path()));  // a folder is no image file
    EXPECT_EQ(f.log->messages().size(), 2u);
}

TEST(HostImages, BitmapsDrawTheirSourceRectangleIntoTheDestination) {
    ScratchFolder folder;
    // A strip of two one-pixel frames: red above blue.
    const std::string strip = png(folder, "strip.png", 1, 2, {{255, 0, 0, 255}, {0, 0, 255, 255}});
    struct Case {
        const char* name;
        int32_t interpolation;
        gmpi::Rect source, destination;
        float opacity;
        const char* rows;  // r: red, b: blue, .: untouched, h: half red over black
    };
    const Case cases[] = {
        {"nearest, first frame", 0, {0, 0, 1, 1}, {0, 0, 4, 4}, 1.0f, "rrrr\nrrrr\nrrrr\nrrrr\n"},
        {"bilinear never reaches the next frame", 1, {0, 0, 1, 1}, {0, 0, 4, 4}, 1.0f, "rrrr\nrrrr\nrrrr\nrrrr\n"},
        {"second frame into a part", 1, {0, 1, 1, 2}, {1, 1, 3, 3}, 1.0f, "....\n.bb.\n.bb.\n....\n"},
        {"source partly above the bitmap", 0, {0, -1, 1, 1}, {0, 0, 4, 4}, 1.0f, "....\n....\nrrrr\nrrrr\n"},
        {"half opacity", 1, {0, 0, 1, 1}, {0, 0, 4, 2}, 0.5f, "hhhh\nhhhh\n....\n....\n"},
        {"empty source", 1, {0, 0, 0, 1}, {0, 0, 4, 4}, 1.0f, "....\n....\n....\n....\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawingFixture f(4, 4);
        f.canvas.fill({0, 0, 0, 255});
        const auto bitmap = load(f, strip);
        ASSERT_EQ(f.g().drawBitmap(bitmap.get(), &c.destination, c.opacity, c.interpolation, &c.source),
                  gmpi::RESULT_OK);
        std::string rows;
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                const Rgba p = f.canvas.pixel(x, y);
                rows += p == Rgba{255, 0, 0, 255}                ? 'r'
                        : p == Rgba{0, 0, 255, 255}              ? 'b'
                        : p == Rgba{0, 0, 0, 255}                ? '.'
                        : (p.r >= 127 && p.r <= 128 && p.b == 0) ? 'h'
                                                                 : '?';
            }
            rows += '\n';
        }
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(HostImages, AFrameDrawnAgainShowsPixelsWrittenSince) {
    // A frame drawn with filtering is a copy of that part of the strip, kept for the
    // next draw: a write to the pixels, even one still open while drawing, must show.
    ScratchFolder folder;
    DrawingFixture f(1, 1);
    const auto bitmap = load(f, png(folder, "strip.png", 1, 2, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    const gmpi::Rect second{0, 1, 1, 2}, one{0, 0, 1, 1};
    const auto drawn = [&] {
        f.canvas.fill({0, 0, 0, 0});
        f.g().drawBitmap(bitmap.get(), &one, 1.0f, 1, &second);
        return f.canvas.pixel(0, 0);
    };
    EXPECT_EQ(drawn(), (Rgba{0, 0, 255, 255}));
    gmpi_sdk::RefPtr<gmpi_gui_api::IBitmapPixels> pixels;
    bitmap->accessPixels(reinterpret_cast<gmpi_gui_api::IBitmapPixels**>(pixels.put()), 3);
    uint8_t* green = pixels->pixelData() + pixels->rowStride();
    green[0] = 0, green[1] = 255, green[2] = 0;
    EXPECT_EQ(drawn(), (Rgba{0, 255, 0, 255}));  // while the lock is open
    green[1] = 0, green[0] = 255;
    EXPECT_EQ(drawn(), (Rgba{0, 0, 255, 255}));
    pixels.reset();
    EXPECT_EQ(drawn(), (Rgba{0, 0, 255, 255}));
}

TEST(HostImages, PixelsWrittenWithoutPremultiplyingDrawNothingWhereAlphaIsZero) {
    // A key colour clears a pixel's alpha and keeps its colour bytes; drawn as they are,
    // those bytes would be added to what lies below.
    ScratchFolder folder;
    DrawingFixture f(2, 1);
    f.canvas.fill({0, 0, 0, 255});
    const auto bitmap = load(f, png(folder, "key.png", 2, 1, {{255, 0, 255, 255}, {0, 255, 0, 255}}));
    {
        gmpi_sdk::RefPtr<gmpi_gui_api::IBitmapPixels> pixels;
        bitmap->accessPixels(reinterpret_cast<gmpi_gui_api::IBitmapPixels**>(pixels.put()), 3);
        pixels->pixelData()[3] = 0;
    }
    const gmpi::Rect all{0, 0, 2, 1};
    f.g().drawBitmap(bitmap.get(), &all, 1.0f, 0, &all);
    EXPECT_EQ(f.canvas.pixel(0, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(f.canvas.pixel(1, 0), (Rgba{0, 255, 0, 255}));
    gmpi_sdk::RefPtr<gmpi_gui_api::IBitmapPixels> again;
    bitmap->accessPixels(reinterpret_cast<gmpi_gui_api::IBitmapPixels**>(again.put()), 1);
    EXPECT_EQ(lockedBytes(*again, 0, 0), (std::vector<uint8_t>{255, 0, 255, 0}));  // as the library wrote it
}

}  // namespace
}  // namespace kvx_test
