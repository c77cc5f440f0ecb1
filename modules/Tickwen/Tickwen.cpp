// Tickwen: a square wave of +/-0.5 while the gate input is above 0, at the frequency
// given by the second input (sample value x 10 Hz). The frequency is sampled only at
// the instants when an input's streaming state or value changes.
#include "AudioPins.h"
#include "MpBase2.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

class Tickwen final : public MpBase2 {
public:
    Tickwen() {
        registerPin(gate_);
        registerPin(frequency_);
        registerPin(output_);
        setProcessRoutine(&Tickwen::subProcess);
    }

    // [audio thread]
    void pinsChanged() override {
        sampleRate_ = sampleRate();
        if (frequency_.updatedNow()) {
            const double hz = static_cast<double>(frequency_.getValue()) * 10.0;
            if (hz > 0.0) {
                period_ = sampleRate_ / hz;
                halfPeriod_ = period_ * 0.5;
            } else {
                period_ = halfPeriod_ = 0.0;
            }
        }
        output_.changeStreaming(true);
    }

    // [audio thread]
    void subProcess(int32_t count) {
        if (gate_.getBuffer() == nullptr || output_.getBuffer() == nullptr) return;  // host bound no buffers
        const float* gate = gate_.getBuffer() + blockPosition();
        float* out = output_.getBuffer() + blockPosition();
        // Locals, so the phase stays in a register across the loop.
        const double period = period_;
        const double halfPeriod = halfPeriod_;
        double phase = phase_;
        for (int32_t i = 0; i < count; ++i) {
            if (gate[i] <= 0.0f) {
                phase = 0.0;
                out[i] = 0.0f;
                continue;
            }
            phase += 1.0;
            if (phase >= period) phase -= period;
            out[i] = phase >= halfPeriod ? -0.5f : 0.5f;
        }
        phase_ = phase;
    }

private:
    AudioInPin gate_;
    AudioInPin frequency_;
    AudioOutPin output_;
    double sampleRate_ = 44100.0;
    double period_ = 0.0;
    double halfPeriod_ = 0.0;
    double phase_ = 0.0;
};

namespace {
[[maybe_unused]] const bool registered = registerProcessor<Tickwen>(u"Tickwen");
}
