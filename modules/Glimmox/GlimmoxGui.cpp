/*
 * Glimmox's GUI object binds its pins and sizes itself to one frame of its image plus padding. It
 * turns pointer and wheel events into new values with GlimmoxDrag's arithmetic, then calls
 * updateFrame so the shown frame follows. A press picks the behaviour from getMouseResponse,
 * records lastPoint_ and captures the pointer. Moves act only while captured and are measured from
 * lastPoint_, and dragBias_ is reset on each drag press and carried across rotary moves. The
 * release lowers the mouse-down pins and, for the click response, returns the value to 0.
 */
#include "GlimmoxGui.h"

#include <cmath>

#include "GlimmoxDrag.h"
#include "GuiRegistration.h"
#include "SkinArithmetic.h"

using gmpi_gui_api::pointerModifier1;
using gmpi_gui_api::pointerModifier2;
using gmpi_gui_api::pointerPrimary;

namespace {

[[maybe_unused]] const bool registered = gmpi_sdk::registerGui<GlimmoxGui>(u"Glimmox");

bool finite(gmpi::Point p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

GlimmoxGui::GlimmoxGui() {
    registerGuiPin(valuePin_, &GlimmoxGui::onValuePin);
    registerGuiPin(imageNamePin_, &GlimmoxGui::onImageNamePin);
    registerGuiPin(hintPin_, &GlimmoxGui::onHint);
    registerGuiPin(menuItemsPin_);
    registerGuiPin(menuSelectionPin_);
    registerGuiPin(mouseDownPin_);
    registerGuiPin(mouseDownPin2_);
    registerGuiPin(frameCountPin_);
    registerGuiPin(frameCountPin2_);
    registerGuiPin(mouseResponsePin_);
    registerGuiPin(hoverPin_);
    registerGuiPin(hintOutPin_, &GlimmoxGui::onHint);
    registerGuiPin(modifierDownPin_);
}

// Both the hint pin and the hint-out pin call this, so a host write to hint out is overwritten at
// once by the hint pin's value.
void GlimmoxGui::onHint(int32_t) { hintOutPin_ = hintPin_.getValue(); }

void GlimmoxGui::onImageLoaded() {
    if (metadata_ == nullptr) return;
    // Publishes the same count on both frame-count pins. Without metadata, both pins keep their
    // old values.
    const int32_t frames = gmpi_gui::frameCount(metadata_->imageSize.height, metadata_->frameSize.height);
    frameCountPin_ = frames;
    frameCountPin2_ = frames;
}

int32_t GlimmoxGui::getMouseResponse() {
    const int32_t chosen = mouseResponsePin_.getValue();
    // -1 defers to the metadata. Without metadata it falls through, and -1 like any other negative
    // becomes responseNone.
    if (chosen == -1 && metadata_ != nullptr) return metadata_->mouseResponse;
    return chosen >= 0 ? chosen : gmpi_gui::responseNone;
}

int32_t GlimmoxGui::measure(Size, Size* desired) noexcept {
    // With no bitmap or no metadata, the control asks for a fixed 10 x 10.
    if (desired == nullptr) return gmpi::RESULT_FAIL;
    if (bitmap_ && metadata_ != nullptr) {
        const gmpi_gui::ImageMetadata& m = *metadata_;
        *desired = {static_cast<float>(m.frameSize.width) + m.padding.left + m.padding.right,
                    static_cast<float>(m.frameSize.height) + m.padding.top + m.padding.bottom};
    } else {
        *desired = {10.0f, 10.0f};
    }
    return gmpi::RESULT_OK;
}

int32_t GlimmoxGui::hitTest(Point point) noexcept {
    return guarded([&]() -> int32_t { return hitsOpaquePixel(point) ? gmpi::RESULT_OK : gmpi::RESULT_FAIL; });
}

void GlimmoxGui::stepFrame() {
    // An image shorter than one frame shows that one picture, but it is no single-frame
    // image: it has no frame to step to, so the click leaves the value as it is.
    if (metadata_ != nullptr && bitmap_ && bitmap_.getPixelSize().height < metadata_->frameSize.height) return;
    const int32_t before = frameOffset_;
    // Visits each frame at most once: stops at the first value whose frame differs.
    for (int64_t i = 0; i <= int64_t{lastFrame_}; ++i) {
        setValue(glimmox::nextStep(getValue(), lastFrame_));
        updateFrame();
        if (frameOffset_ != before) break;
    }
}

int32_t GlimmoxGui::onPointerDown(int32_t flags, Point point) noexcept {
    return guarded([&]() -> int32_t {
        // A modifier-2 press captures without a hit test and leaves lastPoint_ as it was, so the
        // moves that follow are measured from the previous press or move.
        if ((flags & pointerModifier2) != 0) {
            modifierDownPin_ = true;
            setCapture();
            return gmpi::RESULT_OK;
        }
        if (!hitsOpaquePixel(point)) return gmpi::RESULT_FAIL;
        // Other buttons over opaque pixels are accepted but change nothing and do not capture.
        if ((flags & pointerPrimary) == 0) return gmpi::RESULT_OK;
        lastPoint_ = point;
        const int32_t response = getMouseResponse();
        switch (response) {
            case gmpi_gui::responseNone: return gmpi::RESULT_OK;
            case gmpi_gui::responseClick:
                // A press toggles between zero and one: from 0 it sets 1, and any non-zero value,
                // 0.5 for instance, goes to 0.
                setValue(getValue() == 0.0f ? 1.0f : 0.0f);
                updateFrame();
                break;
            case gmpi_gui::responseStepped: stepFrame(); break;
            default: dragBias_ = 0.0f; break;
        }
        // The mouse-down pins go up only when a bitmap is loaded and no modifier press is pending.
        if (bitmap_ && !modifierDownPin_.getValue()) {
            mouseDownPin_ = true;
            mouseDownPin2_ = true;
        }
        setCapture();
        return gmpi::RESULT_OK;
    });
}

int32_t GlimmoxGui::onPointerMove(int32_t flags, Point point) noexcept {
    return guarded([&]() -> int32_t {
        if (!isCaptured()) return gmpi::RESULT_FAIL;
        // The fine modifier cuts the per-pixel step from 0.005 to 0.001, and rotaryValue scales
        // its movement by 0.1.
        const bool fine = (flags & pointerModifier2) != 0;
        const int32_t response = getMouseResponse();
        const float v = getValue();
        float w = v;
        if (response == gmpi_gui::responseRotary) {
            const Rect& r = layoutRect();
            w = glimmox::rotaryValue(v, lastPoint_, point, r.right - r.left, r.bottom - r.top, fine, dragBias_);
        } else {
            w = glimmox::dragValue(response, v, lastPoint_, point, fine ? 0.001f : 0.005f);
        }
        setValue(w);
        // A position that is no number moves nothing, and the next one is measured from
        // the last finite position.
        if (finite(point)) lastPoint_ = point;
        updateFrame();
        return gmpi::RESULT_OK;
    });
}

int32_t GlimmoxGui::onPointerUp(int32_t, Point) noexcept {
    return guarded([&]() -> int32_t {
        // Cleared before the capture check, so releasing a modifier press always lowers the pin.
        if (modifierDownPin_.getValue()) modifierDownPin_ = false;
        if (!isCaptured()) return gmpi::RESULT_FAIL;
        releaseCapture();
        mouseDownPin_ = false;
        mouseDownPin2_ = false;
        if (getMouseResponse() == gmpi_gui::responseClick) {
            // The click response returns to 0 at release, so a click starting from 0 reads 1 only
            // while held.
            setValue(0.0f);
            updateFrame();
        }
        return gmpi::RESULT_OK;
    });
}

int32_t GlimmoxGui::onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept {
    return guarded([&]() -> int32_t {
        // A wheel event carrying modifier 1, or away from opaque pixels, is refused. At 120 units
        // per notch, the fine step gives 0.01 a notch.
        if ((flags & pointerModifier1) != 0 || !hitsOpaquePixel(point)) return gmpi::RESULT_FAIL;
        setValue(glimmox::wheelValue(getValue(), delta, (flags & pointerModifier2) != 0));
        updateFrame();
        return gmpi::RESULT_OK;
    });
}

int32_t GlimmoxGui::setPointerOver(int32_t isOver) noexcept {
    return guarded([&]() -> int32_t {
        // Each hover change also copies the hint to hint out again.
        hoverPin_ = isOver != 0;
        hintOutPin_ = hintPin_.getValue();
        return gmpi::RESULT_OK;
    });
}
