/*
 * A horizontal gain slider: render fills the layout rectangle as a track, covers a left part of it
 * in proportion to the gain and outlines it. A primary press captures the pointer and sets the
 * gain from its x position, moves while captured keep setting it, and release ends the capture.
 * Both a gain written here and one arriving on the pin call invalidate, so the slider is redrawn.
 */
#include "TemplateGainGui.h"

#include <algorithm>
#include <cmath>

#include "Colour.h"
#include "Drawing.h"

using namespace gmpi_gui;

namespace {
Color trackColour() { return colourFromBytes(40, 44, 52); }
Color barColour() { return colourFromBytes(86, 160, 220); }
Color outlineColour() { return colourFromBytes(200, 204, 210); }
constexpr float outlineWidth = 1.0f;
}  // namespace

TemplateGainGui::TemplateGainGui() { registerGuiPin(gain_, &TemplateGainGui::onGain); }

// A value from the host (or the patch) is drawn at once.
void TemplateGainGui::onGain(int32_t) { invalidate(); }

void TemplateGainGui::setFromPoint(Point point) {
    const float width = layoutRect().right - layoutRect().left;
    // Maps x across the width to 0..1; with left 10 and right 110, x 60 gives 0.5, and x 150 gives
    // 1.4, clamped to 1 below.
    const float value = (point.x - layoutRect().left) / width;
    // A point or a layout that is not a number (an empty or infinite rectangle) sets nothing:
    // the pin never carries a NaN to the processor.
    if (!(width > 0.0f) || !std::isfinite(value)) return;
    gain_ = std::clamp(value, 0.0f, 1.0f);
    invalidate();
}

int32_t TemplateGainGui::render(gmpi::IMpUnknown* surface) noexcept {
    return guarded([&]() -> int32_t {
        DrawingContext g{surface};
        // With no drawing context, nothing is drawn and the call still reports success.
        if (!g) return gmpi::RESULT_OK;
        const Rect r = layoutRect();
        // Clamped for drawing only, since a host may send a value outside 0..1; a value of 0.25 on
        // a 200-wide rectangle fills its first 50.
        const float value = std::clamp(gain_.getValue(), 0.0f, 1.0f);
        const auto track = g.createSolidColorBrush(trackColour());
        g.fillRectangle(r, track);
        const auto bar = g.createSolidColorBrush(barColour());
        g.fillRectangle(Rect{r.left, r.top, r.left + (r.right - r.left) * value, r.bottom}, bar);
        const auto outline = g.createSolidColorBrush(outlineColour());
        g.drawRectangle(r, outline, outlineWidth);
        return gmpi::RESULT_OK;
    });
}

int32_t TemplateGainGui::onPointerDown(int32_t flags, Point point) noexcept {
    return guarded([&]() -> int32_t {
        // Any other press returns without capture, so later moves are ignored.
        if ((flags & gmpi_gui_api::pointerPrimary) == 0) return gmpi::RESULT_OK;
        setCapture();
        setFromPoint(point);
        return gmpi::RESULT_OK;
    });
}

int32_t TemplateGainGui::onPointerMove(int32_t, Point point) noexcept {
    return guarded([&]() -> int32_t {
        if (isCaptured()) setFromPoint(point);
        return gmpi::RESULT_OK;
    });
}

int32_t TemplateGainGui::onPointerUp(int32_t, Point) noexcept {
    return guarded([&]() -> int32_t {
        if (isCaptured()) releaseCapture();
        return gmpi::RESULT_OK;
    });
}
