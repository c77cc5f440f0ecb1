// Bitmap: a decoded image the drawing factory loaded, and BitmapPixels, its pixels
// locked for a library to read or change.
//
// The pixel format numbers this host reports (getPixelFormat):
//   1  32-bit pixels, bytes in memory blue, green, red, alpha; colour sRGB-encoded and
//      premultiplied by alpha in those encoded values (Cairo's ARGB32 on a
//      little-endian machine). Every bitmap of this host has this format.
//   4  the same layout with the colour premultiplied in linear light. This host never
//      hands out such pixels; the number is named so that the skin pipeline's
//      linear-light mask path (which it takes for format 4 only) is never chosen for
//      pixels that are not in that form.
// Rows are rowStride() bytes apart (at least width * 4; Cairo may pad them), the first
// row at the top.
//
// Locking: accessPixels with flags 1 (read) or 3 (read and write) gives an object that
// holds the bitmap alive and the pixels addressable until it is released. When a lock
// with write access is released, the bitmap is drawn from the pixels as they now are;
// a pixel whose colour byte exceeds its alpha (not a premultiplied value, e.g. a key
// colour whose alpha alone was cleared) is drawn with that byte cut down to the alpha,
// so a pixel of alpha 0 draws nothing. The locked bytes themselves keep what the
// library wrote.
#pragma once

#include <memory>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"

typedef struct _cairo_surface cairo_surface_t;

namespace kvxhost::graphics {

constexpr int32_t pixelFormatSrgbPremultiplied = 1;
constexpr int32_t pixelFormatLinearPremultiplied = 4;

class Bitmap final : public DrawingObject<gmpi_gui_api::IBitmap, ObjectKind::bitmap> {
public:
    // Takes over surface (an ARGB32 image surface).
    Bitmap(std::shared_ptr<DrawingShared> shared, cairo_surface_t* surface);
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot6() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t getPixelSize(gmpi_gui_api::PixelSize* size) noexcept override;
    int32_t accessPixels(gmpi_gui_api::IBitmapPixels** pixels, int32_t flags) noexcept override;

    // What draws: the pixels, or their premultiplied copy after a write (see above).
    cairo_surface_t* drawable() const { return drawable_ != nullptr ? drawable_ : pixels_; }
    cairo_surface_t* pixels() const { return pixels_; }
    int32_t width() const;
    int32_t height() const;
    // The part (x, y, w, h) of what draws, as a surface of its own (a new reference, or
    // null without memory), so that filtering reads nothing beyond it. The last part made
    // is kept until the pixels may change: a control drawing a frame of a strip draws
    // the same frame render after render.
    cairo_surface_t* part(int32_t x, int32_t y, int32_t w, int32_t h);
    // When a lock with write access opens, and after it went.
    void writeLocked();
    void pixelsWritten();

private:
    ~Bitmap() override;
    void dropPart();

    cairo_surface_t* pixels_;
    cairo_surface_t* drawable_ = nullptr;  // null: draw pixels_ itself
    struct Part {
        int32_t x = 0, y = 0, w = 0, h = 0;
        cairo_surface_t* surface = nullptr;
    } part_;
    int32_t writeLocks_ = 0;  // while one is open, the pixels may change under any copy
};

class BitmapPixels final : public DrawingObject<gmpi_gui_api::IBitmapPixels, ObjectKind::pixels> {
public:
    BitmapPixels(std::shared_ptr<DrawingShared> shared, Bitmap& bitmap, bool write);
    uint8_t* pixelData() noexcept override;
    int32_t rowStride() noexcept override;
    int32_t getPixelFormat() noexcept override { return pixelFormatSrgbPremultiplied; }

private:
    ~BitmapPixels() override;
    Bitmap& bitmap_;
    bool write_;
};

}  // namespace kvxhost::graphics
