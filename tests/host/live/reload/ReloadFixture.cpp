// A library built several ways for the hot-reload tests, from this one source: the first
// build, a rebuild whose pin 1 changed name and datatype and whose output moved, that
// rebuild with a fault only validate finds (it writes through an unbound buffer), and a
// rebuild that crashes, and one that hangs, when its module is created, and rebuilds that
// crash or hang in their first runBlock. Never install or ship it.
#include <signal.h>
#include <unistd.h>

#include "AudioPins.h"
#include "GuiRegistration.h"
#include "KvGuiInvisibleBase.h"
#include "MidiPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "MpGuiPin.h"
#include "ProcessorRegistration.h"
#include "RefCounted.h"

using namespace gmpi_sdk;

namespace {

// Out holds a level made of its inputs: what the test reads back tells which build plays
// and which values it started from.
class Stepper final : public MpBase2 {
public:
    Stepper() {
#ifdef RELOAD_FIXTURE_CRASH
        raise(SIGSEGV);
#endif
#ifdef RELOAD_FIXTURE_HANG
        for (;;) pause();
#endif
        registerPin(level_);
        registerPin(second_);
        registerPin(out_);
        registerPin(midiOut_);
        setProcessRoutine(&Stepper::process);
        forceSleep(false);
    }
#ifndef RELOAD_FIXTURE_V2
    // A late call: the first build tells its host something as it goes, after it was
    // swapped out. A host that still listens to it races the audio thread.
    ~Stepper() override {
        const int32_t late = 7;
        if (host() != nullptr) host()->sendPinValue(0, 1, sizeof late, &late);
    }

    // Only the first build's GUI talks to it: a message reaching it from the rebuilt GUI
    // went to the wrong processor, and marks its output for ever.
    int32_t onGuiMessage(int32_t, int32_t, const void*) noexcept override {
        wrongMessage_ = true;
        return 1;
    }
#endif

private:
    void process(int32_t count) {
#ifdef RELOAD_FIXTURE_CRASH_BLOCK
        raise(SIGSEGV);
#endif
#ifdef RELOAD_FIXTURE_HANG_BLOCK
        for (;;) pause();
#endif
#ifndef RELOAD_FIXTURE_UNCHECKED
        if (out_.getBuffer() == nullptr) return;  // a host need not bind every buffer
#endif
        float* out = out_.getBuffer() + blockPosition();
#ifdef RELOAD_FIXTURE_V2
        const float level = 100.0f + level_.getValue() + (second_.getValue() ? 1000.0f : 0.0f);
#else
        float level = level_.getValue() + 0.01f * static_cast<float>(second_.getValue());
#endif
#ifndef RELOAD_FIXTURE_V2
        if (wrongMessage_) level = -1.0f;
        // The first build starts a note and holds it.
        if (!noteSent_) {
            const uint8_t on[3] = {0x90, 60, 100};
            midiOut_.sendMidi(on, 3, blockPosition());
            noteSent_ = true;
        }
#endif
        for (int32_t i = 0; i < count; ++i) out[i] = level;
    }

    FloatInPin level_;
#ifdef RELOAD_FIXTURE_V2
    BoolInPin second_;  // "Choice"
#else
    IntInPin second_;  // "Mode"
#endif
    AudioOutPin out_;
    MidiOutPin midiOut_;
    bool noteSent_ = false;
    bool wrongMessage_ = false;
};

// Echoes the level it is given, so the event log shows which build heard which value.
class StepperGui final : public RefCounted<KvGuiInvisibleBase> {
public:
    StepperGui() {
        registerGuiPin(level_, &StepperGui::onLevel);
        registerGuiPin(echo_);
    }

private:
    void onLevel(int32_t) {
#ifdef RELOAD_FIXTURE_V2
        echo_ = level_.getValue() + 100.0f;
        // Sent from the rebuilt GUI's first moments: for the rebuilt processor.
        const int32_t hello = 1;
        if (getHost() != nullptr) getHost()->sendProcessorMessage(1, sizeof hello, &hello);
#else
        echo_ = level_.getValue();
#endif
    }

    MpGuiPin<float> level_;
    MpGuiPin<float> echo_;
};

[[maybe_unused]] const bool registered[] = {registerProcessor<Stepper>(u"Stepper"),
                                            registerGui<StepperGui>(u"Stepper")};

}  // namespace
