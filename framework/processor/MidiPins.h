// MIDI pins (datatype 2): byte messages at sample positions. An input hands each
// MidiData event's bytes to its owner's dispatchMidi (and so to onMidi) unless the
// module registers a handler of its own; an output sends bytes to the host.
#pragma once

#include "MpPin.h"

namespace gmpi_sdk {

/// A MIDI input: each message reaches the module's onMidi, unless the module registers
/// the pin with a handler of its own.
class MidiInPin : public MpPinBase {
public:
    void bindBuffer(float*) override {}
    int32_t datatype() const override { return gmpi::DATATYPE_MIDI; }
    int32_t direction() const override { return INPUT; }
    PinHandler defaultHandler() const override { return &MpPluginBase::forwardMidi; }
    void sendInitial() override {}
};

/// A MIDI output: sendMidi sends bytes at a sample of the block.
class MidiOutPin final : public MidiInPin {
public:
    int32_t direction() const override { return OUTPUT; }
    PinHandler defaultHandler() const override { return nullptr; }

    /// [audio thread] Sends size bytes at a position of this block (-1: the owner's
    /// current position). The bytes need only live for the call: the host copies them.
    void sendMidi(const void* data, int32_t size, int32_t position = -1) {
        if (gmpi::IProcessorHost* const processorHost = host())
            processorHost->sendPinValue(resolvePosition(position), index_, size, data);
    }
};

}  // namespace gmpi_sdk
