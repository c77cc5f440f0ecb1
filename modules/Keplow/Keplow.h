// Keplow's processor: plays the keys pressed on its keyboard GUI as MIDI notes. Each key
// message from the GUI updates the note output at once and queues a Note On or Note Off,
// which the next process call sends as a MIDI 2.0 packet, one message per sample from
// the start of its sub-block. Messages that do not fit in a sub-block wait for the next.
#pragma once

#include <cstdint>

#include "KeplowMessages.h"
#include "MidiPins.h"
#include "MidiToUmpConverter.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "PendingNotes.h"

class Keplow final : public gmpi_sdk::MpBase2 {
public:
    Keplow();

    // [audio thread] all of them; onGuiMessage between blocks.
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) noexcept override;
    void pinsChanged() override;

private:
    // [audio thread] Sends what is queued, one message per sample from the sub-block's start.
    void subProcess(int32_t count);
    void onPacket(gmpi::midi::message_view packet, int32_t timestamp);
    void startSending();

    gmpi_sdk::MidiOutPin midiOut_;
    gmpi_sdk::IntOutPin noteOut_;
    PendingNotes pending_;
    gmpi::midi::MidiToUmpConverter converter_;
};
