// Marrowby: passes a velocity signal through, but outputs 0.7812 until the input
// first changes, so a voice has a sensible velocity before the first note sets one.
#include "AudioPins.h"
#include "MpBase2.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

class Marrowby final : public MpBase2 {
public:
    // The routine is installed at once, not only by the first pinsChanged: the output
    // announces streaming at Startup, and a streaming output must be written from then
    // on, so the initial level is there even before any input event.
    Marrowby() {
        registerPin(input_);
        registerPin(output_);
        setProcessRoutine(&Marrowby::subProcess);
    }

    // [audio thread]
    void pinsChanged() override {
        output_.changeStreaming(true);
        setProcessRoutine(&Marrowby::subProcess);
    }

    // [audio thread]
    void subProcess(int32_t count) {
        if (input_.getBuffer() == nullptr || output_.getBuffer() == nullptr) return;
        const float* in = input_.getBuffer() + blockPosition();
        float* out = output_.getBuffer() + blockPosition();
        for (int32_t i = 0; i < count; ++i) {
            const float x = in[i];
            if (started_) {
                out[i] = x;
            } else {
                out[i] = initialVelocity;
                // Ordered comparison: a NaN on either side is no change.
                started_ = x < last_ || x > last_;
            }
            last_ = x;
        }
    }

private:
    static constexpr float initialVelocity = 0.7812f;
    AudioInPin input_;
    AudioOutPin output_;
    bool started_ = false;
    float last_ = 0.0f;
};

namespace {
[[maybe_unused]] const bool registered = registerProcessor<Marrowby>(u"Marrowby");
}
