// Strovel: an X/Y pad. A knob picture from a skin image is dragged inside the control's
// rectangle, editing X (0 left to 1 right) and Y (0 bottom to 1 top); a third value picks
// the knob's frame.
//
// Pins: 0 value (float, selects the frame), 1 image name, 2 hint, 3 menu items (text),
// 4 menu selection (int), 5 mouse down, 6 mouse down 3, 7 mouse down 2 (bool), 8 and 9
// frame count (int), 10 X, 11 Y (float), 12 jump (bool), 13 reset value (float),
// 14 hover (bool), 15 hint out (text).
//
// Dragging is relative: 200 pixels sweep a whole axis (1000 with flag 0x20000). With the
// jump pin set a click away from the knob moves it under the pointer and every point of
// the control is active; otherwise only the knob's opaque pixels catch the pointer. A
// press with flag 0x20000 resets X and Y to the reset value, wherever it lands.
#pragma once

#include <cstdint>
#include <string>

#include "ImageBase.h"

class StrovelGui final : public gmpi_gui::ImageBase {
public:
    StrovelGui();

    float getValue() override { return valuePin_.getValue(); }
    void setValue(float value) override { valuePin_ = value; }
    void onImageLoaded() override;
    std::u16string getHint() override { return hintPin_.getValue(); }

    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    int32_t onPointerMove(int32_t flags, Point point) noexcept override;
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;
    int32_t hitTest(Point point) noexcept override;
    int32_t setPointerOver(int32_t isOver) noexcept override;

private:
    void onRedraw(int32_t voice);
    bool hasImage() const noexcept { return bitmap_ && metadata_ != nullptr; }
    // Assigns a new X or Y unless it is no number.
    static void assignValue(gmpi_sdk::MpGuiPin<float>& pin, float value);

    gmpi_sdk::MpGuiPin<float> valuePin_;
    gmpi_sdk::MpGuiPin<bool> mouseDownPin3_;
    gmpi_sdk::MpGuiPin<int32_t> frameCountPin_;
    gmpi_sdk::MpGuiPin<int32_t> frameCountPin2_;
    gmpi_sdk::MpGuiPin<float> xPin_;
    gmpi_sdk::MpGuiPin<float> yPin_;
    gmpi_sdk::MpGuiPin<bool> jumpPin_;
    gmpi_sdk::MpGuiPin<float> resetValuePin_;
    gmpi_sdk::MpGuiPin<bool> hoverPin_;
    gmpi_sdk::StringGuiPin hintOutPin_;
};
