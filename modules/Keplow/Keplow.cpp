/*
 * Keplow's processor turns each 8-byte key message from the GUI into a MIDI 1.0 Note On or Note
 * Off, sets the note pin and queues the message in pending_. startSending installs subProcess,
 * which feeds queued messages through converter_. The converter's sink, onPacket, writes each
 * packet to the MIDI output at its timestamp.
 */
#include "Keplow.h"

#include <algorithm>
#include <cstring>

using gmpi::midi::message_view;

Keplow::Keplow() : converter_(gmpi::midi::MidiSink::bind<&Keplow::onPacket>(this)) {
    registerPin(midiOut_);
    registerPin(noteOut_);
}

int32_t Keplow::onGuiMessage(int32_t id, int32_t size, const void* data) noexcept {
    if (id != keplow::messageKey || size != 8 || data == nullptr) return 0;
    int32_t note = 0;
    int32_t pressed = 0;
    std::memcpy(&note, data, 4);
    std::memcpy(&pressed, static_cast<const uint8_t*>(data) + 4, 4);

    noteOut_.assignValue(note, -1);
    const PendingNote message{
        {static_cast<uint8_t>(pressed != 0 ? 0x90 : 0x80), static_cast<uint8_t>(note & 0xFF), keplow::velocity}};
    pending_.tryPush(message);  // a refused message is dropped; see PendingNotes
    startSending();
    return 0;  // the host does not look at the answer to this message
}

void Keplow::pinsChanged() { startSending(); }

void Keplow::startSending() {
    setProcessRoutine(&Keplow::subProcess);
    forceSleep(false);
}

void Keplow::subProcess(int32_t count) {
    // Sends one message per sample. With count 4 and 6 messages queued, 4 go out at offsets 0..3,
    // and the other 2 wait for the next sub-block.
    const int32_t sendable = std::min(pending_.size(), count);
    for (int32_t i = 0; i < sendable; ++i)
        converter_.convert(message_view(pending_.at(i).bytes, 3), blockPosition() + i);
    pending_.dropFront(sendable);
}

void Keplow::onPacket(message_view packet, int32_t timestamp) {
    midiOut_.sendMidi(packet.data(), packet.size(), timestamp);
}
