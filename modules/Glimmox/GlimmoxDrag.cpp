/*
 * Pure value arithmetic for Glimmox's pointer and wheel handling. Each function takes the current
 * normalised value and the pointer or wheel input, and returns the new value. Every result except
 * nextStep's passes through settle. The GUI calls dragValue or rotaryValue on each captured move,
 * nextStep on a stepped click and wheelValue on a wheel turn. Only rotaryValue keeps state, in the
 * bias its caller carries between moves.
 */
#include "GlimmoxDrag.h"

#include <algorithm>
#include <cmath>

#include "ImageMetadata.h"
#include "SkinArithmetic.h"

namespace glimmox {

namespace {

// A NaN proposal falls back to the old value before clamping: with value 0.4, NaN gives 0.4 and
// 1.3 gives 1.
float settle(float proposed, float value) noexcept {
    return gmpi_gui::clampUnit(std::isnan(proposed) ? value : proposed);
}

}  // namespace

float dragValue(int32_t response, float value, Point last, Point now, float step) noexcept {
    float w = value;
    switch (response) {
        case gmpi_gui::responseClick:
        case gmpi_gui::responseStepped: break;
        // Screen y grows downward, so a move 10 pixels up at step 0.005 raises the value by 0.05.
        case gmpi_gui::responseVertical: w = value - (now.y - last.y) * step; break;
        default: w = value + (now.x - last.x) * step; break;
    }
    return settle(w, value);
}

float rotaryValue(float value, Point last, Point now, float width, float height, bool fine, float& bias) noexcept {
    const float cx = width * 0.5f;
    const float cy = height * 0.5f;
    const float ax = now.x - cx;
    const float ay = now.y - cy;
    const float bx = last.x - cx;
    const float by = last.y - cy;
    // The pointer's distance from the centre relative to the mean half-size, capped at 1. For a 40
    // x 40 control with the pointer at (30, 20), ax is 10 and ay is 0, so reach is 10 * 2 / 80 =
    // 0.25, and turns near the centre move the value slowly.
    const float reach = std::min((std::fabs(ax) + std::fabs(ay)) * 2.0f / (width + height), 1.0f);
    float turn = std::atan2(ay, ax) - std::atan2(by, bx);
    constexpr double pi = 3.141592653589793;
    // Wraps the angle difference into -pi..pi, so crossing the atan2 seam left of the centre gives
    // a small turn, not nearly a full one.
    if (static_cast<double>(turn) < -pi) turn += 6.2831855f;
    if (static_cast<double>(turn) > pi) turn -= 6.2831855f;
    // The weight is 1 on the vertical centre line and falls by 0.1 per whole pixel of horizontal
    // distance, reaching 0 at 10 pixels, so straight drags count only near that line.
    const float weight = std::max(1.0f - std::min(std::trunc(std::fabs(ax)), 10.0f) * 0.1f, 0.0f);
    const float down = now.y - last.y;
    const float rotation = turn * reach * 20.0f;
    const float straight = std::fabs(weight * down);
    // Moves bias by 0.1 toward whichever movement was larger while decaying its history. After a
    // reset to 0, the first move alone decides the branch below.
    bias = bias * 0.9f + (std::fabs(rotation) > straight ? 0.1f : -0.1f);
    float m = bias > 0.0f ? rotation : -down;
    if (fine) m *= 0.1f;
    return settle(value + m * 0.01f, value);
}

float nextStep(float value, int32_t lastFrame) noexcept {
    if (lastFrame <= 0) return 0.0f;
    const auto frames = static_cast<float>(lastFrame);
    // A value outside 0..1 shows the nearest end's frame, so it steps on from there.
    const int64_t e = gmpi_gui::truncSaturated(frames * gmpi_gui::clampUnit(value) + 0.5f) + 1;
    const int64_t k = e <= lastFrame ? e : 0;
    return static_cast<float>(k) / frames;
}

float wheelValue(float value, int32_t delta, bool fine) noexcept {
    const float step = fine ? 0.00008333333f : 0.00083333335f;
    return settle(value + static_cast<float>(delta) * step, value);
}

}  // namespace glimmox
