// skinBitmap: what a skinned control holds of its image: the bitmap from the image
// cache, the image's metadata record, the selected frame (or handle or bar) offset and
// the opaque-pixel mask for hit testing, plus the pointer state its control keeps
// between events. It is an image cache client, so the cache and the record outlive it.
//
// Picture operations, for the record m (frame fw x fh, padding, handleRect, handleRange
// start..end) and the offset f:
//   selectFrame    slider: f = end - trunc((end - start) v) when vertical or reversed,
//                  else start + trunc((end - start) v); bargraph: f = start - 1 +
//                  trunc((segmentCount + 1) v) * end, the lit height; any other type:
//                  f = trunc(lastFrame v + 0.5) * fh. v is clamped to 0..1 (NaN: 0).
//   drawPicture    the frame at f (or the slider's background and handle, or the
//                  bargraph's lit and unlit parts) with drawBitmap, interpolation 1;
//                  without an image a placeholder: an "X" on white, 8 x 10.
//   hitsOpaquePixel  whether the point lies on a pixel with non-zero alpha of the part
//                  of the image drawn there (sliders: the handle, tested as if it stood
//                  at the control's edge shifted by f; bargraphs: everywhere).
// Offsets saturate at the 32-bit range; a frame height of 0 makes the image one frame.
//
// [UI thread] only.
#pragma once

#include <cstdint>
#include <vector>

#include "Drawing.h"
#include "ImageCache.h"
#include "ImageMetadata.h"

namespace gmpi_gui {

/// A skin image a control shows: its bitmap, metadata, current frame and hit mask.
/// [UI thread] only.
class skinBitmap : public ImageCacheClient {
public:
    skinBitmap() = default;
    skinBitmap(const skinBitmap&) = delete;
    skinBitmap& operator=(const skinBitmap&) = delete;
    /// Releases the bitmap, then leaves the cache (which may empty it).
    ~skinBitmap() override = default;

    /// The bitmap to draw; by default the loaded one.
    virtual Bitmap getBitmap() const { return bitmap_; }

    /// Computes the offset for value; true when it changed. Without a bitmap: false.
    bool selectFrame(float value);
    /// Draws the current picture with its top-left corner at origin.
    void drawPicture(const DrawingContext& context, Point origin) const;
    /// Builds the hit mask on first use (locking the pixels for reading). Throws what
    /// allocating the mask throws.
    bool hitsOpaquePixel(Point point);

protected:
    /// Forgets the image: record, frame count, bitmap and mask.
    void clearImage() noexcept;

    Bitmap bitmap_;                      ///< the image, or null before a load
    ImageMetadata* metadata_ = nullptr;  ///< owned by the cache entry
    Point lastPoint_{0.0f, 0.0f};        ///< where the last press or move was
    float dragBias_ = 0.0f;              ///< rotary drags: which movement dominated lately
    int32_t frameOffset_ = 0;            ///< the current frame's top, in pixels
    std::vector<uint8_t> hitMask_;       ///< one bit a pixel: opaque or not
    uint32_t maskStride_ = 0;            ///< bytes per mask row
    int32_t lastFrame_ = 0;              ///< frames in the image minus one
};

}  // namespace gmpi_gui
