/*
 * Bitmap owns a Cairo ARGB32 image surface and lends it out through BitmapPixels, which
 * accessPixels creates. A BitmapPixels holds a reference to its bitmap. With write access it calls
 * writeLocked when it opens and pixelsWritten when it is destroyed, and pixelsWritten rebuilds the
 * drawable copy if any pixel is not premultiplied. part keeps one cut-out copy of what draws, and
 * both lock calls drop it. The shared state is the write-lock counter, the cached part and the
 * drawable copy.
 */
#include "Bitmap.h"

#include <cairo.h>
#include <cstring>

#include "DrawingShared.h"

namespace kvxhost::graphics {

namespace {

// Pixels of an image as a surface of their own, so that filtering at its edges repeats
// its own edge pixels instead of reading the neighbouring frame.
cairo_surface_t* copyOf(cairo_surface_t* image, int32_t x, int32_t y, int32_t w, int32_t h) {
    // A size Cairo refuses, or no memory, leaves an error surface. It is destroyed and null is
    // returned, so every caller has to check for null.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return nullptr;
    }
    cairo_t* cr = cairo_create(copy);
    // SOURCE stores the image's values as they are instead of compositing them onto the new
    // surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The offset puts image pixel (x, y) at the copy's origin. For example, part (32, 0, 32, 32)
    // of a 128-wide strip copies columns 32..63, and anything beyond the image's edge comes out
    // transparent.
    cairo_set_source_surface(cr, image, -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
}

}  // namespace

Bitmap::Bitmap(std::shared_ptr<DrawingShared> shared, cairo_surface_t* surface)
    : DrawingObject(std::move(shared)), pixels_(surface) {}

Bitmap::~Bitmap() {
    // The cached part holds its own reference, so it is released first. drawable_ exists only
    // after a write found pixels that were not premultiplied.
    dropPart();
    if (drawable_ != nullptr) cairo_surface_destroy(drawable_);
    cairo_surface_destroy(pixels_);
}

int32_t Bitmap::width() const { return cairo_image_surface_get_width(pixels_); }
int32_t Bitmap::height() const { return cairo_image_surface_get_height(pixels_); }

int32_t Bitmap::getPixelSize(gmpi_gui_api::PixelSize* size) noexcept {
    if (size == nullptr) return gmpi::RESULT_FAIL;
    size->width = static_cast<uint32_t>(width());
    size->height = static_cast<uint32_t>(height());
    return gmpi::RESULT_OK;
}

int32_t Bitmap::accessPixels(gmpi_gui_api::IBitmapPixels** pixels, int32_t flags) noexcept {
    if (pixels == nullptr) return gmpi::RESULT_FAIL;
    *pixels = nullptr;
    // Bit 0 (read) must be set and bit 1 adds write. So flags 2 alone fails, and flags 3 opens a
    // write lock.
    if ((flags & 1) == 0) return gmpi::RESULT_FAIL;  // every access reads
    try {
        *pixels = (new BitmapPixels(shared_, *this, (flags & 2) != 0))->face();
    } catch (...) {
        // The method is noexcept, so a throw from allocation or construction becomes a failure,
        // with *pixels left null.
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

cairo_surface_t* Bitmap::part(int32_t x, int32_t y, int32_t w, int32_t h) {
    // While a write lock is open the pixels can change at any moment. Each call therefore makes a
    // fresh copy that is not cached, and the caller holds its only reference.
    if (writeLocks_ > 0) return copyOf(drawable(), x, y, w, h);
    // Only one rectangle is cached, so asking for a different one replaces it.
    if (part_.surface == nullptr || part_.x != x || part_.y != y || part_.w != w || part_.h != h) {
        dropPart();
        cairo_surface_t* copy = copyOf(drawable(), x, y, w, h);
        if (copy == nullptr) return nullptr;
        part_ = {x, y, w, h, copy};
    }
    // The extra reference lets the caller destroy what it got without freeing the cached surface.
    return cairo_surface_reference(part_.surface);
}

void Bitmap::dropPart() {
    if (part_.surface != nullptr) cairo_surface_destroy(part_.surface);
    part_ = {};
}

void Bitmap::writeLocked() {
    ++writeLocks_;
    // A copy made before the write could show stale pixels.
    dropPart();
}

void Bitmap::pixelsWritten() {
    // With nested write locks the counter stays above zero until the last one closes. Until then
    // part keeps making copies that are not cached.
    --writeLocks_;
    dropPart();
    // This tells Cairo that the memory changed behind its back, so any data it cached about the
    // surface is discarded.
    cairo_surface_mark_dirty(pixels_);
    // The old copy may reflect earlier pixels. If the scan below finds every pixel valid, pixels_
    // is drawn directly.
    if (drawable_ != nullptr) {
        cairo_surface_destroy(drawable_);
        drawable_ = nullptr;
    }
    const int32_t w = width(), h = height();
    const int32_t stride = cairo_image_surface_get_stride(pixels_);
    const uint8_t* data = cairo_image_surface_get_data(pixels_);
    // A premultiplied pixel has no colour byte above its alpha. For example, 0x00FF0000 (alpha 0,
    // red 255) fails this test.
    const auto premultiplied = [](uint32_t p) {
        const uint32_t a = p >> 24;
        return ((p >> 16) & 0xff) <= a && ((p >> 8) & 0xff) <= a && (p & 0xff) <= a;
    };
    bool clean = true;
    for (int32_t y = 0; y < h && clean; ++y) {
        const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < w && clean; ++x) {
            uint32_t p = 0;
            // The value is read in native byte order, which puts alpha in the top byte as Cairo's
            // ARGB32 defines it.
            std::memcpy(&p, row + x * 4, 4);
            clean = premultiplied(p);
        }
    }
    if (clean) return;
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        shared_->log->add("no memory for a bitmap's drawable copy; it is drawn as its pixels are");
        return;
    }
    // The new surface is flushed before its memory is written directly.
    cairo_surface_flush(copy);
    uint8_t* out = cairo_image_surface_get_data(copy);
    const int32_t outStride = cairo_image_surface_get_stride(copy);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* outRow = out + static_cast<ptrdiff_t>(y) * outStride;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t p = 0;
            std::memcpy(&p, row + x * 4, 4);
            const uint32_t a = p >> 24;
            const auto cut = [a](uint32_t c) { return c < a ? c : a; };
            // Each colour byte is cut down to alpha. For example, 0x80FF4020 becomes 0x80804020:
            // red 0xFF drops to 0x80, and green and blue stay.
            p = (a << 24) | (cut((p >> 16) & 0xff) << 16) | (cut((p >> 8) & 0xff) << 8) | cut(p & 0xff);
            std::memcpy(outRow + x * 4, &p, 4);
        }
    }
    cairo_surface_mark_dirty(copy);
    // drawable_ owns this copy until the next write or the destructor.
    drawable_ = copy;
}

BitmapPixels::BitmapPixels(std::shared_ptr<DrawingShared> shared, Bitmap& bitmap, bool write)
    : DrawingObject(std::move(shared)), bitmap_(bitmap), write_(write) {
    // The reference keeps the bitmap alive for as long as the lock exists.
    bitmap_.addRef();
    if (write_) bitmap_.writeLocked();
    // Pending Cairo drawing is flushed into memory before the library reads it.
    cairo_surface_flush(bitmap_.pixels());
}

BitmapPixels::~BitmapPixels() {
    // pixelsWritten must come before release, because release can destroy the bitmap.
    if (write_) bitmap_.pixelsWritten();
    bitmap_.release();
}

uint8_t* BitmapPixels::pixelData() noexcept { return cairo_image_surface_get_data(bitmap_.pixels()); }

int32_t BitmapPixels::rowStride() noexcept { return cairo_image_surface_get_stride(bitmap_.pixels()); }

}  // namespace kvxhost::graphics
