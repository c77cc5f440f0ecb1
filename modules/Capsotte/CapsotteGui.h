// Capsotte's GUI: the user-interface half of the MIDI-learn filter. It draws nothing.
// Switching the learn pin on asks the processor to learn; when the processor reports
// the learned note, the GUI switches learning off and publishes the note number on two
// pins. Whenever the host delivers the note number, its name (e.g. C#4) goes out on the
// text pin.
#pragma once

#include <cstdint>

#include "MpGuiBase.h"
#include "MpGuiPin.h"
#include "StringGuiPin.h"

class CapsotteGui final : public gmpi_sdk::MpGuiBase {
public:
    CapsotteGui();

    int32_t processorMessage(int32_t id, int32_t size, const void* data) noexcept override;

private:
    void onLearnRequest(int32_t voice);
    void onNoteUpdate(int32_t voice);

    gmpi_sdk::MpGuiPin<float> learn_;              // 0: non-zero while learning is asked for
    gmpi_sdk::MpGuiPin<int32_t> note_;             // 1: note number shown and edited on the panel
    gmpi_sdk::MpGuiPin<int32_t> noteToProcessor_;  // 2: note number for the processor's note input
    gmpi_sdk::StringGuiPin noteName_;              // 3: note name with octave
};
