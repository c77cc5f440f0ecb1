// A library built only for the engine's tests: modules that make the host's own paths
// visible. Never install or ship it.
//   Echo             sends every MIDI message it receives on, whole, at the same sample,
//                    so that messages longer than a TimedEvent holds inline cross the
//                    engine twice (into Echo, and out of it to what it is connected to).
//   HoldsLastSample  writes a ramp (1, 2, ... within the block) and asks to sleep after
//                    every run, so that what the host holds while it sleeps shows.
#include "AudioPins.h"
#include "MidiPins.h"
#include "MpBase2.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

class Echo final : public MpBase2 {
public:
    Echo() {
        registerPin(in_);
        registerPin(out_);
    }
    // [audio thread]
    void onMidi(int32_t, const uint8_t* data, int32_t size) override { out_.sendMidi(data, size, -1); }

private:
    MidiInPin in_;
    MidiOutPin out_;
};

class HoldsLastSample final : public MpBase2 {
public:
    HoldsLastSample() {
        registerPin(out_);
        setProcessRoutine(&HoldsLastSample::subProcess);
        forceSleep(false);
    }
    // [audio thread]
    void subProcess(int32_t count) {
        float* out = out_.getBuffer();
        if (out == nullptr) return;
        for (int32_t i = 0; i < count; ++i) out[blockPosition() + i] = static_cast<float>(blockPosition() + i + 1);
        if (gmpi::IProcessorHost* const processorHost = host()) processorHost->requestSleep();
    }

private:
    AudioOutPin out_;
};

[[maybe_unused]] const bool registered[] = {
    registerProcessor<Echo>(u"Echo"),
    registerProcessor<HoldsLastSample>(u"HoldsLastSample"),
};

}  // namespace
