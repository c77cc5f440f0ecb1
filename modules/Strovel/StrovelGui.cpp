/*
 * Implements the X/Y pad's control: it registers the pins, draws one frame of the knob strip where
 * the two values place it, hit-tests the knob's opaque pixels and turns pointer input into new X
 * and Y values. The knob's position always comes from strovel::knobAt, so drawing and hit testing
 * agree on where it is. A press stores lastPoint_ and takes capture. Each captured move is
 * measured from lastPoint_ by strovel::dragTo, and a jump press places the knob through
 * strovel::jumpTo.
 */
#include "StrovelGui.h"

#include <cmath>

#include "Drawing.h"
#include "GuiRegistration.h"
#include "SkinArithmetic.h"
#include "StrovelPad.h"

using gmpi_gui_api::pointerModifier2;
using gmpi_gui_api::pointerPrimary;

namespace {

[[maybe_unused]] const bool registered = gmpi_sdk::registerGui<StrovelGui>(u"Strovel");

}  // namespace

// Keep this order in step with the pin numbers listed in the header, since the two describe the
// same pins.
StrovelGui::StrovelGui() {
    registerGuiPin(valuePin_, &StrovelGui::onValuePin);
    registerGuiPin(imageNamePin_, &StrovelGui::onImageNamePin);
    registerGuiPin(hintPin_);
    registerGuiPin(menuItemsPin_);
    registerGuiPin(menuSelectionPin_);
    registerGuiPin(mouseDownPin_);
    registerGuiPin(mouseDownPin3_);
    registerGuiPin(mouseDownPin2_);
    registerGuiPin(frameCountPin_);
    registerGuiPin(frameCountPin2_);
    // A change to X or Y only redraws, because the knob's place depends on them and on nothing
    // else here.
    registerGuiPin(xPin_, &StrovelGui::onRedraw);
    registerGuiPin(yPin_, &StrovelGui::onRedraw);
    registerGuiPin(jumpPin_);
    registerGuiPin(resetValuePin_);
    registerGuiPin(hoverPin_);
    registerGuiPin(hintOutPin_);
}

void StrovelGui::onRedraw(int32_t) { invalidate(); }

void StrovelGui::assignValue(gmpi_sdk::MpGuiPin<float>& pin, float value) {
    // A NaN reset value or a NaN drag result leaves the pin unchanged, so these paths never write
    // NaN into X or Y.
    if (!std::isnan(value)) pin = value;
}

void StrovelGui::onImageLoaded() {
    if (metadata_ == nullptr) return;
    // The frame count is the image height measured in frame heights, and it is published on both
    // count pins.
    const int32_t frames = gmpi_gui::frameCount(metadata_->imageSize.height, metadata_->frameSize.height);
    frameCountPin_ = frames;
    frameCountPin2_ = frames;
}

int32_t StrovelGui::render(gmpi::IMpUnknown* context) noexcept {
    return guarded([&]() -> int32_t {
        const gmpi_gui::DrawingContext g{context};
        if (!g) return gmpi::RESULT_OK;
        const Rect& r = layoutRect();
        const gmpi_gui::ClipScope clip{g, r};
        if (!hasImage()) return gmpi::RESULT_OK;  // no placeholder: an empty pad
        const gmpi_gui::ImageMetadata& m = *metadata_;
        const strovel::Knob k = strovel::knobAt(r.right - r.left, r.bottom - r.top, m, xPin_, yPin_);
        const float fw = static_cast<float>(m.frameSize.width);
        const float fh = static_cast<float>(m.frameSize.height);
        // The source rectangle is one frame of the vertical strip, starting frameOffset_ pixels
        // down.
        const float f = static_cast<float>(frameOffset_);
        g.drawBitmap(getBitmap(), {k.x, k.y, k.x + fw, k.y + fh}, 1.0f, 1, {0.0f, f, fw, f + fh});
        return gmpi::RESULT_OK;
    });
}

int32_t StrovelGui::hitTest(Point p) noexcept {
    return guarded([&]() -> int32_t {
        // With jump set this returns OK for every point, which makes the whole control catch the
        // pointer.
        if (jumpPin_.getValue() || !hasImage()) return gmpi::RESULT_OK;
        const gmpi_gui::ImageMetadata& m = *metadata_;
        const Rect& r = layoutRect();
        const strovel::Knob k = strovel::knobAt(r.right - r.left, r.bottom - r.top, m, xPin_, yPin_);
        const float fw = static_cast<float>(m.frameSize.width);
        const float fh = static_cast<float>(m.frameSize.height);
        if (!(k.x <= p.x && p.x < k.x + fw && k.y <= p.y && p.y < k.y + fh)) return gmpi::RESULT_FAIL;
        // Shifts the point so it is measured from the knob's corner less its padding. For example,
        // k.x = 30, padding.left = 10 and p.x = 35 give 15.
        const Point inKnob{p.x - (k.x - m.padding.left), p.y - (k.y - m.padding.top)};
        return hitsOpaquePixel(inKnob) ? gmpi::RESULT_OK : gmpi::RESULT_FAIL;
    });
}

int32_t StrovelGui::onPointerDown(int32_t flags, Point p) noexcept {
    return guarded([&]() -> int32_t {
        // The reset applies to any button and comes before the primary check, so it works even
        // with no image.
        if ((flags & pointerModifier2) != 0) {
            assignValue(xPin_, resetValuePin_.getValue());
            assignValue(yPin_, resetValuePin_.getValue());
        }
        if ((flags & pointerPrimary) == 0) return gmpi::RESULT_OK;
        lastPoint_ = p;
        if (!hasImage()) return gmpi::RESULT_OK;
        setCapture();
        mouseDownPin_ = true;
        mouseDownPin2_ = true;
        mouseDownPin3_ = true;
        // A reset press never jumps. A press on the knob gets no target from jumpTo and so becomes
        // a plain drag start.
        if (!jumpPin_.getValue() || (flags & pointerModifier2) != 0) return gmpi::RESULT_OK;
        const Rect& r = layoutRect();
        const auto to = strovel::jumpTo(r.right - r.left, r.bottom - r.top, *metadata_, xPin_, yPin_, p);
        if (!to) return gmpi::RESULT_OK;
        xPin_ = to->x;
        yPin_ = to->y;
        invalidate();
        return gmpi::RESULT_OK;
    });
}

int32_t StrovelGui::onPointerMove(int32_t flags, Point p) noexcept {
    return guarded([&]() -> int32_t {
        if (!isCaptured()) return gmpi::RESULT_FAIL;
        // These steps give 200 pixels for a full axis, or 1000 with the fine modifier.
        const float step = (flags & pointerModifier2) != 0 ? 0.001f : 0.005f;
        const Point next = strovel::dragTo(xPin_, yPin_, lastPoint_, p, step);
        assignValue(xPin_, next.x);
        assignValue(yPin_, next.y);
        // The next move is measured from the last position that was a number.
        if (std::isfinite(p.x) && std::isfinite(p.y)) lastPoint_ = p;
        invalidate();
        return gmpi::RESULT_OK;
    });
}

int32_t StrovelGui::onPointerUp(int32_t flags, Point p) noexcept {
    return guarded([&]() -> int32_t {
        const int32_t result = ImageBase::onPointerUp(flags, p);
        // Only mouseDownPin3_ is cleared here, and the base's result is passed on unchanged.
        mouseDownPin3_ = false;
        return result;
    });
}

int32_t StrovelGui::setPointerOver(int32_t isOver) noexcept {
    return guarded([&]() -> int32_t {
        // Each enter or leave also copies the hint onto the hint output.
        hoverPin_ = isOver != 0;
        hintOutPin_ = hintPin_.getValue();
        return gmpi::RESULT_OK;
    });
}
