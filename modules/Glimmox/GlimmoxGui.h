// Glimmox: a skinned control (knob or animation, slider, button, bargraph, as its
// image's metadata says) that edits one normalised value with the mouse and the wheel.
//
// Pins: 0 value (float), 1 image name, 2 hint, 3 menu items (text), 4 menu selection
// (int), 5 and 6 mouse down (bool), 7 and 8 frame count (int), 9 mouse response (int;
// -1 takes the metadata's, other negatives mean none), 10 hover (bool), 11 hint out
// (text, a mirror of the hint), 12 modifier down (bool).
//
// The pointer acts by mouse response: none ignores presses; click sets 1 while held and 0
// at the release; stepped advances one frame per click; vertical, horizontal and
// reversed drag the value by 0.005 per pixel (0.001 with flag 0x20000); rotary follows
// circles around the centre or straight vertical drags. A press with flag 0x20000
// captures without a hit test and lets the moves that follow drag the value. The wheel
// moves 0.1 a notch (0.01 with 0x20000) over opaque pixels, and is refused with 0x10000.
#pragma once

#include <cstdint>
#include <string>

#include "ImageBase.h"

class GlimmoxGui final : public gmpi_gui::ImageBase {
public:
    GlimmoxGui();

    float getValue() override { return valuePin_.getValue(); }
    void setValue(float value) override { valuePin_ = value; }
    void onImageLoaded() override;
    std::u16string getHint() override { return hintPin_.getValue(); }
    int32_t getMouseResponse() override;

    int32_t measure(Size available, Size* desired) noexcept override;
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    int32_t onPointerMove(int32_t flags, Point point) noexcept override;
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;
    int32_t hitTest(Point point) noexcept override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept override;
    int32_t setPointerOver(int32_t isOver) noexcept override;

private:
    void onHint(int32_t voice);
    void stepFrame();

    gmpi_sdk::MpGuiPin<float> valuePin_;
    gmpi_sdk::MpGuiPin<int32_t> frameCountPin_;
    gmpi_sdk::MpGuiPin<int32_t> frameCountPin2_;
    gmpi_sdk::MpGuiPin<int32_t> mouseResponsePin_;
    gmpi_sdk::MpGuiPin<bool> hoverPin_;
    gmpi_sdk::StringGuiPin hintOutPin_;
    gmpi_sdk::MpGuiPin<bool> modifierDownPin_;
};
