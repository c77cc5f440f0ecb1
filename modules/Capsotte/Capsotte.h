// Capsotte: a MIDI-learn note filter. Only notes of the number on the note input pass
// to the MIDI output (as MIDI 2.0 packets); a matching Note On raises the gate for the
// rest of its sub-block and sets the velocity level. While its GUI asks to learn, the
// next Note Off of any note is reported to the GUI, which then sets the note input.
#pragma once

#include <cstdint>

#include "AudioPins.h"
#include "CapsotteMessages.h"
#include "MidiPins.h"
#include "MidiToUmpConverter.h"
#include "MpBase2.h"
#include "MpControlPin.h"

class Capsotte final : public gmpi_sdk::MpBase2 {
public:
    Capsotte();

    // [audio thread] all of them; onGuiMessage between blocks.
    void onMidi(int32_t pin, const uint8_t* data, int32_t size) override;
    void pinsChanged() override;
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) noexcept override;

private:
    // [audio thread]
    void onPacket(gmpi::midi::message_view packet, int32_t timestamp);
    void subProcess(int32_t count);
    void sendToGui(int32_t id, int32_t value);

    gmpi_sdk::MidiInPin midiIn_;
    gmpi_sdk::MidiOutPin midiOut_;
    gmpi_sdk::IntInPin noteIn_;
    gmpi_sdk::IntOutPin noteOut_;
    gmpi_sdk::BoolOutPin gate_;
    gmpi_sdk::AudioOutPin velocityOut_;

    int32_t learnMode_ = 0;
    float velocity_ = 0.0f;
    gmpi::midi::MidiToUmpConverter converter_;
};
