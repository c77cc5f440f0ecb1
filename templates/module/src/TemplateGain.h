// TemplateGain's processor: its audio input times its gain, sample by sample. A gain
// change takes effect at its event's sample, where the base splits the block.
//
// Pins: 0 Input (audio in), 1 Output (audio out), 2 Gain (float in).
#pragma once

#include <cstdint>

#include "AudioPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"

class TemplateGain final : public gmpi_sdk::MpBase2 {
public:
    TemplateGain();

    // [audio thread]
    void pinsChanged() override;

private:
    // [audio thread]
    void subProcess(int32_t count);

    gmpi_sdk::AudioInPin input_;
    gmpi_sdk::AudioOutPin output_;
    gmpi_sdk::FloatInPin gain_;
};
