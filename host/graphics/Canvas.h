// Canvas: the image the host draws GUIs into, a Cairo ARGB32 surface (premultiplied
// alpha, sRGB-encoded values) of a size in pixels, with the scale from panel units to
// its pixels (1 for 1x, 2 for 2x). A new canvas is transparent.
//
// [one thread at a time]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ImageDecoder.h"

namespace kvxhost::media {
class OutputFile;
}

namespace kvxhost::graphics {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

class Canvas {
public:
    // Throws std::invalid_argument for a size outside 1..maxImageSide a side or a scale
    // that is not above 0 and finite, std::runtime_error when Cairo cannot make it.
    Canvas(int32_t widthPixels, int32_t heightPixels, double scale = 1.0);
    // A canvas that keeps what is drawn on it as Cairo's own list of operations (a
    // recording surface of that size), to be replayed onto another surface: how the
    // host's cost is told from Cairo's. It has no pixels: pixel, image and writePng
    // throw std::logic_error.
    static std::unique_ptr<Canvas> recording(int32_t widthPixels, int32_t heightPixels, double scale = 1.0);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_surface_t* surface() const { return surface_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    double scale() const { return scale_; }

    // Every pixel set to the colour (8-bit sRGB, un-premultiplied).
    void fill(Rgba colour);
    // The pixel as a PNG holds it: un-premultiplied. Outside the canvas: all zero.
    Rgba pixel(int32_t x, int32_t y) const;
    // The whole canvas so, row after row.
    DecodedImage image() const;

    // Writes the canvas as a PNG (8-bit RGBA), whole or not at all: under a temporary
    // name beside path, renamed into place once complete. Throws std::runtime_error
    // naming the file.
    void writePng(const std::string& path) const;
    // The same PNG into file's temporary file, left for the caller to put in place (with
    // other outputs, by OutputFile::commitTogether). Throws like writePng.
    void writePng(media::OutputFile& file) const;

private:
    void mustHavePixels() const;

    cairo_surface_t* surface_ = nullptr;
    bool recording_ = false;
    int32_t width_;
    int32_t height_;
    double scale_;
};

// An image (e.g. a decoded PNG) written as a PNG, whole or not at all, its values
// exactly as given. Throws like Canvas::writePng.
void writePng(const DecodedImage& image, const std::string& path);
// The same PNG in memory. Throws std::invalid_argument for an empty image,
// std::runtime_error when the encoder fails.
std::vector<uint8_t> encodePng(const DecodedImage& image);

}  // namespace kvxhost::graphics
