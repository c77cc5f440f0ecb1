/*
 * Turns a control value into a pixel offset into a skin image, draws the part of the image at that
 * offset, and tests points against the image's opaque pixels. selectFrame stores the offset in
 * frameOffset_, which drawPicture and hitsOpaquePixel then read, so a new value must go through
 * selectFrame before the next draw or hit test. Until bitmap_ and metadata_ are both set,
 * selectFrame and hitsOpaquePixel return false and drawPicture draws a placeholder. clearImage
 * drops both along with the hit mask, which hitsOpaquePixel rebuilds lazily from the locked
 * pixels.
 */
#include "SkinBitmap.h"

#include <cmath>

#include "PixelPasses.h"
#include "SkinArithmetic.h"

namespace gmpi_gui {

namespace {

float asFloat(int64_t v) noexcept { return static_cast<float>(v); }

bool isVertical(MouseResponse response) noexcept {
    // Reversed sliders count as vertical for selectFrame and drawPicture, so the offset runs from
    // end down to start as the value rises.
    return response == responseVertical || response == responseReversed;
}

}  // namespace

void skinBitmap::clearImage() noexcept {
    metadata_ = nullptr;
    lastFrame_ = 0;
    bitmap_ = Bitmap();
    hitMask_.clear();
    // shrink_to_fit returns the mask's memory, and the empty mask makes hitsOpaquePixel build a
    // new one for the next image; frameOffset_ is left as it is.
    hitMask_.shrink_to_fit();
    maskStride_ = 0;
}

bool skinBitmap::selectFrame(float value) {
    if (!bitmap_ || metadata_ == nullptr) return false;
    const ImageMetadata& m = *metadata_;
    const float v = clampUnit(value);
    const int64_t start = m.handleRange.start;
    const int64_t end = m.handleRange.end;
    int32_t f = 0;
    switch (m.type) {
        case typeSlider: {
            // Example: start 10, end 110 and value 0.25 give d = 25, so f = 35 horizontally or 85
            // vertically.
            const int64_t d = truncSaturated(asFloat(end - start) * v);
            f = saturateInt32(isVertical(m.mouseResponse) ? end - d : start + d);
            break;
        }
        case typeBargraph: {
            const int64_t lit = truncSaturated((m.segmentCount + 1.0f) * v);
            // Done in double so lit * end cannot overflow before saturating. Example: segmentCount
            // 9 and v 0.5 give lit 5; with start 1 and end 8, f = 0 + 5 * 8 = 40.
            f = saturateInt32(static_cast<double>(start - 1) + static_cast<double>(lit) * static_cast<double>(end));
            break;
        }
        default: {
            // Adding 0.5 rounds to the nearest frame: lastFrame 9 and v 0.47 give trunc(4.73) = 4,
            // so with fh 32 the offset is 128.
            const int64_t frame = truncSaturated(static_cast<float>(lastFrame_) * v + 0.5f);
            f = saturateInt32(static_cast<double>(frame) * static_cast<double>(m.frameSize.height));
            break;
        }
    }
    const bool changed = f != frameOffset_;
    frameOffset_ = f;
    return changed;
}

void skinBitmap::drawPicture(const DrawingContext& g, Point origin) const {
    const Bitmap bitmap = getBitmap();
    const float x = origin.x;
    const float y = origin.y;
    if (!bitmap || metadata_ == nullptr) {
        const Rect box{x, y, x + 8.0f, y + 10.0f};
        const SolidColorBrush brush = g.createSolidColorBrush(Color{1.0f, 1.0f, 1.0f, 1.0f});
        g.fillRectangle(box, brush);
        brush.setColor(Color{0.0f, 0.0f, 0.0f, 1.0f});
        const TextFormat format = g.getFactory().createTextFormat("Arial", 6.0f, 400, 0, 5);
        g.drawText(std::string_view("X", 1), format, box, brush);
        return;
    }
    const ImageMetadata& m = *metadata_;
    const float fw = static_cast<float>(m.frameSize.width);
    const float fh = static_cast<float>(m.frameSize.height);
    const float pl = m.padding.left;
    const float pt = m.padding.top;
    const float f = static_cast<float>(frameOffset_);
    const auto draw = [&](const Rect& destination, const Rect& source) {
        g.drawBitmap(bitmap, destination, 1.0f, 1, source);
    };

    switch (m.type) {
        case typeSlider: {
            draw({x + pl, y + pt, x + pl + fw, y + pt + fh}, {0.0f, 0.0f, fw, fh});
            const Rect& h = m.handleRect;
            if (!isVertical(m.mouseResponse)) {
                // A negative offset would put the handle before the control's edge, so its first
                // |f| pixels are cut from source and destination alike.
                if (frameOffset_ >= 0)
                    draw({x + pl + f, y + pt + h.top, x + pl + f + (h.right - h.left), y + pt + h.bottom}, h);
                else
                    draw({x + pl, y + pt + h.top, x + pl + (h.right - h.left) + f, y + pt + h.bottom},
                         {h.left - f, h.top, h.right, h.bottom});
            } else {
                // The same clipping, on the vertical axis.
                if (frameOffset_ >= 0)
                    draw({x + pl + h.left, y + pt + f, x + pl + h.right, y + pt + f + (h.bottom - h.top)}, h);
                else
                    draw({x + pl + h.left, y + pt, x + pl + h.right, y + pt + (h.bottom - h.top) + f},
                         {h.left, h.top - f, h.right, h.bottom});
            }
            break;
        }
        case typeBargraph: {
            // The unlit height, in integers; padding is not applied to bargraphs.
            const float g0 = asFloat(int64_t{m.frameSize.height} - frameOffset_);
            // Example: fh 50 and offset 20 give g0 30; rows 30..50 come from the first frame, and
            // rows 0..30 come from the second frame's rows 50..80.
            draw({x, y + g0, x + fw, y + fh}, {0.0f, g0, fw, fh});
            draw({x, y, x + fw, y + g0}, {0.0f, fh, fw, fh + g0});
            break;
        }
        default: draw({x + pl, y + pt, x + pl + fw, y + pt + fh}, {0.0f, f, fw, f + fh}); break;
    }
}

bool skinBitmap::hitsOpaquePixel(Point point) {
    if (metadata_ == nullptr || !bitmap_) return false;
    const ImageMetadata& m = *metadata_;
    // A bargraph's whole area counts as a hit, so it needs no mask.
    if (m.type == typeBargraph) return true;

    const float f = static_cast<float>(frameOffset_);
    const Rect& h = m.handleRect;
    Rect r{0.0f, 0.0f, 0.0f, 0.0f};
    float ox = 0.0f;
    float oy = 0.0f;
    if (m.type == typeSlider && m.mouseResponse == responseVertical) {
        if (frameOffset_ >= 0) {
            r = h;
            oy = f;
        } else {
            r = {h.left, h.top - f, h.right, h.bottom};
        }
    } else if (m.type == typeSlider) {
        if (frameOffset_ >= 0) {
            r = h;
            ox = f;
        } else {
            r = {h.left - f, h.top, h.right, h.bottom};
        }
    } else {
        r = {0.0f, f, static_cast<float>(m.frameSize.width), f + static_cast<float>(m.frameSize.height)};
        ox = m.padding.left;
        oy = m.padding.top;
    }
    // Moves the point into bitmap coordinates. For a plain frame with padding 2, 2, offset 64 and
    // fh 32, the point (10, 5) becomes (8, 67), inside rows 64..96.
    const float x = std::trunc(r.left + point.x - ox);
    const float y = std::trunc(r.top + point.y - oy);
    // NaN fails these comparisons too.
    if (!(r.left <= x && x <= r.right && r.top <= y && y <= r.bottom)) return false;
    // Keeps the int64_t conversions below within range and off negative coordinates.
    if (!(x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f)) return false;

    // Built on the first test after a load or clearImage, then reused.
    if (hitMask_.empty()) {
        const BitmapPixels pixels = bitmap_.accessPixels(1);
        if (!pixels) return false;  // tried again at the next test
        const gmpi_gui_api::PixelSize size = bitmap_.getPixelSize();
        hitMask_ =
            buildHitMask(PixelRows{pixels.pixelData(), pixels.rowStride(), size.width, size.height}, maskStride_);
    }
    return hitMaskBit(hitMask_, maskStride_, static_cast<int64_t>(x), static_cast<int64_t>(y));
}

}  // namespace gmpi_gui
