/*
 * Builds the test skins and serves them from memory. generatedSkins draws every picture with one
 * fixed pixel pattern and gives each a numbered file name. It can also attach a metadata text, a
 * mask or an overstated metadata size, and it puts the empty "no skin" entry first. Both serveSkin
 * overloads go through serveSkinFiles, which registers the names and metadata in HostFiles and
 * hands each image to a callback. One callback keeps the FakeImage for the recording graphics; the
 * other encodes it by extension into SkinFiles, whose read throws for an unknown path.
 */
#include "Skins.h"

#include <stdexcept>

#include "Canvas.h"
#include "Random.h"

namespace kvxhost::validate {

namespace {

// w x h pixels in rows without padding, colours that change from pixel to pixel and
// every third pixel transparent, so that hit tests meet opaque and transparent pixels.
FakeImage picture(uint32_t width, uint32_t height, int32_t pixelFormat = 0) {
    FakeImage image{width, height, pixelFormat, {}, std::nullopt};
    // Four bytes per pixel, so 2 x 3 pixels take 24 bytes; the cast to size_t makes the product
    // for 256 x 4096 pixels in 64 bits.
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(x ^ y);
            // Alpha is 0 where x + y is a multiple of three, so (0,0) and (2,1) are transparent
            // while (1,0) is opaque.
            p[3] = (x + y) % 3 == 0 ? 0 : 255;
        }
    }
    return image;
}

// Cuts from the last dot: "kvxhost-skin-3.png" gives "kvxhost-skin-3"; with no dot, rfind gives
// npos and the whole name is kept.
std::string base(const std::string& name) { return name.substr(0, name.rfind('.')); }

const char* const folder = "/kvxhost-validate/skins/";

void put16(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 24-bit BMP (bottom-up rows, BGR, padded to four bytes): what a mask file is. The
// alpha is dropped, as BMP files of skins carry none.
std::vector<uint8_t> encodeBmp(const FakeImage& image) {
    // Each row is rounded up to a multiple of four bytes: width 24 gives 72 bytes, width 30 gives
    // 90 rounded to 92.
    const uint32_t row = (image.width * 3 + 3) / 4 * 4;
    const uint32_t data = row * image.height;
    std::vector<uint8_t> out{'B', 'M'};
    // The 54 bytes are a 14-byte file header and a 40-byte info header; the height below is
    // positive, which makes the rows bottom-up.
    put32(out, 54 + data);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, image.width);
    put32(out, image.height);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, data);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // The test before the decrement walks y from height - 1 down to 0 without the unsigned value
    // wrapping.
    for (uint32_t y = image.height; y-- > 0;) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            // RGBA bytes are written in BMP's blue, green, red order.
            out.insert(out.end(), {p[2], p[1], p[0]});
        }
        // Zero padding up to the rounded row, two bytes for width 30.
        out.resize(out.size() + row - image.width * 3, 0);
    }
    return out;
}

std::vector<uint8_t> encode(const FakeImage& image, const std::string& name) {
    // Only a lowercase ".bmp" ending picks BMP; every other name is encoded as PNG, which keeps
    // the alpha.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) return encodeBmp(image);
    return graphics::encodePng(graphics::DecodedImage{image.width, image.height, image.pixels});
}

}  // namespace

std::vector<Skin> generatedSkins(uint64_t seed) {
    Random random(seed ^ 0x534B494Eull);
    std::string noise(300, '\0');
    // The 300 random bytes may include zeros and become the metadata of the last skin.
    for (char& c : noise) c = static_cast<char>(random.range(0, 255));
    std::vector<Skin> skins;
    const auto add = [&](std::string label, std::string extension, FakeImage image,
                         std::optional<std::string> metadata) -> Skin& {
        // The number is the index the skin will take, so with "no skin" at 0 the first generated
        // skin is "kvxhost-skin-1.png".
        const std::string name = "kvxhost-skin-" + std::to_string(skins.size()) + extension;
        skins.push_back(
            Skin{std::move(label), name, std::move(image), std::move(metadata), std::nullopt, std::nullopt});
        // The reference is valid only until the next push_back, so callers set mask or
        // reportedMetadataSize on it at once.
        return skins.back();
    };
    skins.push_back(Skin{"no skin", "", {}, std::nullopt, std::nullopt, std::nullopt});
    add("1 x 1 pixel, no metadata", ".png", picture(1, 1), std::nullopt);
    add("64 x 64, no metadata", ".png", picture(64, 64), std::nullopt);
    // 64 x 256 holds four 64 x 64 frames stacked vertically.
    add("4 frames of 64 x 64, vertical", ".png", picture(64, 256), "frame_size 64 64\nmouse_response vertical\n");
    add("31 frames of 48 x 48, rotary", ".png", picture(48, 48 * 31), "frame_size 48 48\nmouse_response rotary\n");
    // A horizontal handle keeps its rows from the image, so it sits beside the frame.
    add("a horizontal slider with a handle", ".png", picture(220, 40),
        "type slider\nframe_size 200 40\nhandle_rect 200 10 220 30\nhandle_range 10 180\norientation horizontal\n"
        "mouse_response horizontal\n");
    add("a padded bargraph", ".png", picture(20, 100),
        "type bargraph\nframe_size 20 50\nsegment 0 10\nsegment_count 4\npadding 2 2 2 2\n");
    add("a stepped button of 3 frames", ".png", picture(32, 96),
        "type button\nframe_size 32 32\nmouse_response stepped\n");
    add("a click button", ".png", picture(32, 64), "type button\nframe_size 32 32\nmouse_response click\n");
    add("reversed, padded, its corner colour keyed out", ".png", picture(40, 80),
        "frame_size 40 40\r\nmouse_response reversed\r\npadding 3 4 5 6\r\ntransparent_pixel 0 0\r\n");
    add("odd numbers: frames of 0 x 0, negative and huge values", ".png", picture(16, 16),
        "frame_size 0 0\npadding -50 999999 -3 7\nhandle_rect -100 -100 100000 100000\n"
        "handle_range 99999999999 -5\ntransparent_pixel 5 -3\nsegment_count 0\nmouse_response re\n");
    add("a frame larger than its image", ".png", picture(10, 10), "frame_size 400 400\n");
    // The 30 x 10 mask matches neither the 24 x 48 image nor its 24 x 24 frames.
    add("a bitmap with a mask of another size", ".bmp", picture(24, 48, 4), "frame_size 24 24\n").mask =
        picture(30, 10);
    add("16 frames of 256 x 256", ".png", picture(256, 4096), "frame_size 256 256\nmouse_response vertical\n");
    add("a strip of 20000 frames of 1 x 1", ".png", picture(1, 20000), "frame_size 1 1\n");
    add("metadata of random bytes, its size overstated", ".png", picture(32, 32), noise).reportedMetadataSize = 100000;
    return skins;
}

namespace {

// The skin's names made resolvable through files, its metadata readable there, and its
// images (the image, then the mask) handed to image(path, picture, name) to be served.
template <typename ServeImage>
void serveSkinFiles(const Skin& skin, HostFiles& files, ServeImage image) {
    // The "no skin" entry has an empty name and gets nothing served.
    if (skin.name.empty()) return;
    files.addResource(skin.name, "Image", folder + skin.name);
    image(folder + skin.name, skin.image, skin.name);
    if (skin.metadata) {
        const std::string name = base(skin.name) + ".txt";
        files.addResource(name, "ImageMeta", folder + name);
        // The stored size overrides the text's real length only when reportedMetadataSize is set.
        files.files[folder + name] = HostFiles::Content{*skin.metadata, skin.reportedMetadataSize};
    }
    if (skin.mask) {
        const std::string name = base(skin.name) + "_mask.bmp";
        files.addResource(name, "Image", folder + name);
        image(folder + name, *skin.mask, name);
    }
}

}  // namespace

void serveSkin(const Skin& skin, RecordingGraphics& graphics, HostFiles& files) {
    serveSkinFiles(skin, files, [&](const std::string& path, const FakeImage& picture, const std::string&) {
        graphics.images[path] = picture;
    });
}

std::vector<uint8_t> SkinFiles::read(const std::string& path) const {
    const auto found = files.find(path);
    // An unknown path throws rather than returning empty bytes.
    if (found == files.end()) throw std::runtime_error(path + ": no such skin file");
    return found->second;
}

void serveSkin(const Skin& skin, SkinFiles& images, HostFiles& files) {
    serveSkinFiles(skin, files, [&](const std::string& path, const FakeImage& picture, const std::string& name) {
        // The mask's "_mask.bmp" name makes it BMP, whatever the main image's format.
        images.files[path] = encode(picture, name);
    });
}

}  // namespace kvxhost::validate
