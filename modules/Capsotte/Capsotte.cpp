#include "Capsotte.h"

#include <algorithm>
#include <cstring>

#include "UmpHeader.h"

using gmpi::midi::message_view;

namespace {
constexpr uint8_t opcodeNoteOff = 8;
constexpr uint8_t opcodeNoteOn = 9;
constexpr float per16BitStep = 1.5259022e-05f;  // nearest float to 1/65535
}  // namespace

Capsotte::Capsotte() : converter_(gmpi::midi::MidiSink::bind<&Capsotte::onPacket>(this)) {
    registerPin(midiIn_);
    registerPin(midiOut_);
    registerPin(noteIn_);
    registerPin(noteOut_);
    registerPin(gate_);
    registerPin(velocityOut_);
    // The velocity output announces streaming at Startup, so it is written (velocity 0)
    // from then on rather than left as the host's buffer held it until the first Note On.
    // Sleeping is unchanged: a streaming output keeps the instance awake either way.
    setProcessRoutine(&Capsotte::subProcess);
}

void Capsotte::onMidi(int32_t, const uint8_t* data, int32_t size) { converter_.convert(message_view(data, size), -1); }

void Capsotte::onPacket(message_view packet, int32_t) {
    const int32_t wanted = noteIn_.getValue();
    const gmpi::midi::UmpHeader header = gmpi::midi::decodeHeader(packet);
    if (header.messageType != 4) return;
    if (header.opcode != opcodeNoteOn && header.opcode != opcodeNoteOff) return;

    const uint8_t note = packet[2];
    const uint8_t velocityHigh = packet[4];
    const uint8_t velocityLow = packet[5];
    const bool matches = note == wanted;

    if (header.opcode == opcodeNoteOn) {
        if (matches) {
            gate_.assignValue(true, -1);
            velocity_ = static_cast<float>((velocityHigh << 8) | velocityLow) * per16BitStep;
            const uint8_t out[8] = {0x40, 0x90, note, 0, velocityHigh, velocityLow, 0, 0};
            midiOut_.sendMidi(out, sizeof out, -1);
        }
        // Any Note On starts the velocity output for good.
        forceSleep(false);
        setProcessRoutine(&Capsotte::subProcess);
        return;
    }

    if (matches) {
        const uint8_t out[8] = {0x40, 0x80, note, 0, velocityHigh, velocityLow, 0, 0};
        midiOut_.sendMidi(out, sizeof out, -1);
    }
    if (learnMode_ != 0) {
        learnMode_ = 0;
        sendToGui(capsotte::messageLearnEnded, learnMode_);
        sendToGui(capsotte::messageLearnedNote, note);
    }
}

void Capsotte::subProcess(int32_t count) {
    if (count <= 0) return;
    if (float* const velocity = velocityOut_.getBuffer())  // null when the host bound none
        std::fill(velocity + blockPosition(), velocity + blockPosition() + count, velocity_);
    // The gate pulse ends with the sub-block that holds its Note On.
    if (gate_.getValue()) {
        gate_.setValueRaw(false);
        gate_.sendValue(gate_.valueSize(), gate_.valuePointer(), blockPosition() + count);
    }
}

int32_t Capsotte::onGuiMessage(int32_t id, int32_t size, const void* data) noexcept {
    if (id != capsotte::messageLearnMode || size != 4 || data == nullptr) return 0;
    std::memcpy(&learnMode_, data, sizeof learnMode_);
    return 1;
}

void Capsotte::pinsChanged() {
    const int32_t note = noteIn_.getValue();
    if (note != 0) noteOut_.assignValue(note, -1);
}

void Capsotte::sendToGui(int32_t id, int32_t value) {
    if (gmpi::IProcessorHost* const processorHost = host()) processorHost->sendGuiMessage(id, sizeof value, &value);
}
