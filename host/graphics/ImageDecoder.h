// Decoding skin images (PNG and BMP) from bytes, with GdkPixbuf's loaders.
//
// Only those two formats are decoded: the format is told from the first bytes (the PNG
// signature, or "BM"), and only that format's loader sees the data, so a file that is
// something else (or claims to be) never reaches another of the library's loaders. The
// size the header gives is checked before anything is decoded: at most maxImageSide
// pixels a side and maxImagePixels in all. A file that is not one of the two formats, is
// too large, truncated or corrupt gives no image and a message that says which, never a
// crash. Colour values are taken as they are stored (sRGB); gamma and colour-profile
// chunks are not applied.
//
// [any thread] Each call is independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace kvxhost::graphics {

constexpr uint32_t maxImageSide = 16384;
constexpr uint64_t maxImagePixels = uint64_t{1} << 24;  // 64 MiB of pixels

// Un-premultiplied 8-bit RGBA, rows of width * 4 bytes, as the file's values.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct DecodeResult {
    std::optional<DecodedImage> image;
    std::string error;  // set when image is not: what is wrong with the bytes
};

DecodeResult decodeImage(const uint8_t* bytes, size_t size);

// The image as a new Cairo ARGB32 surface (premultiplied, native byte order; the
// caller destroys it), or null when Cairo cannot make one.
cairo_surface_t* imageSurface(const DecodedImage& image);

}  // namespace kvxhost::graphics
