// Keplow's keyboard GUI: one octave of piano keys drawn on the panel. A press on a key
// highlights it, captures the pointer, puts the note (key + 12 x octave, 0..127) on the
// note pin and sends a key message to the processor; the release sends the same note
// released. Two bool pins step the octave (0..9), which goes out on its pin together
// with a label naming the octave's range ("C1      -      B1" for octave 3).
//
// Pins: 0 octaveDown (bool), 1 octaveUp (bool), 2 noteNumber (int), 3 octaveOut (int),
// 4 rangeLabel (text).
#pragma once

#include <array>
#include <cstdint>

#include "MpGuiGfxBase.h"
#include "MpGuiPin.h"
#include "StringGuiPin.h"

class KeplowGui final : public gmpi_gui::MpGuiGfxBase {
public:
    KeplowGui();

    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;

private:
    void onOctaveDown(int32_t voice);
    void onOctaveUp(int32_t voice);
    void onNoteNumber(int32_t voice);
    void onOctaveOut(int32_t voice);
    void onRangeLabel(int32_t voice);

    void stepOctave(int32_t step);
    void updateNote();
    void updateLabel();
    void sendKeyMessage(bool pressed);

    std::array<bool, 12> keyPressed_{};  // at most one is set
    int32_t currentKey_ = 0;
    int32_t octave_ = 3;

    gmpi_sdk::MpGuiPin<bool> octaveDown_;
    gmpi_sdk::MpGuiPin<bool> octaveUp_;
    gmpi_sdk::MpGuiPin<int32_t> noteNumber_;
    gmpi_sdk::MpGuiPin<int32_t> octaveOut_;
    gmpi_sdk::StringGuiPin rangeLabel_;
};
