// TemplateGain's panel control: a horizontal slider drawn on the panel. A press sets the
// gain from where it lands and captures the pointer; moves while captured follow it.
//
// Pins: 0 Gain (float, 0 to 1, in and out).
#pragma once

#include <cstdint>

#include "MpGuiGfxBase.h"
#include "MpGuiPin.h"

class TemplateGainGui final : public gmpi_gui::MpGuiGfxBase {
public:
    TemplateGainGui();

    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    int32_t onPointerMove(int32_t flags, Point point) noexcept override;
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;

private:
    void onGain(int32_t voice);
    void setFromPoint(Point point);

    gmpi_sdk::MpGuiPin<float> gain_;
};
