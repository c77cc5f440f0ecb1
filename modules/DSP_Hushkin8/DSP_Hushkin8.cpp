// DSP_Hushkin8, module "mxHushkin4": FloatToVolts multiplies eight audio channels by
// eight float gains (0.0 and 1.0 mute and pass a channel, the form of GUI_Hushkin8's
// gains); FloatGui2FloatGui relays eight GUI float inputs one-to-one to eight outputs.
//
// Streaming: each output reports streaming exactly while its input streams and its gain
// is not 0, i.e. while the output really changes. With nothing streaming the instance
// runs one more block (so the constants fill the buffers) and then sleeps.
#include <utility>

#include "AudioPins.h"
#include "GainKernel.h"
#include "GuiRegistration.h"
#include "KvGuiInvisibleBase.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "MpGuiPin.h"
#include "ProcessorRegistration.h"
#include "RefCounted.h"

using namespace gmpi_sdk;

namespace {
constexpr int channelCount = 8;
}

class FloatToVolts final : public MpBase2 {
public:
    FloatToVolts() : scale_(hushkin::bestScaleKernel()) {
        for (auto& pin : gain_) registerPin(pin);
        for (auto& pin : input_) registerPin(pin);
        for (auto& pin : output_) registerPin(pin);
        // Installed from the start, so that outputs announced as streaming at Startup
        // are written even before the first value arrives.
        setProcessRoutine(&FloatToVolts::subProcess);
    }

    // [audio thread]
    void pinsChanged() override {
        setProcessRoutine(&FloatToVolts::subProcess);
        for (int c = 0; c < channelCount; ++c)
            output_[c].changeStreaming(input_[c].isStreaming() && gain_[c].getValue() != 0.0f, -1);
    }

    // [audio thread] The gains are read once per call; a gain change therefore takes
    // effect at its event's sample, where the base splits the block.
    void subProcess(int32_t count) {
        const int32_t at = blockPosition();
        for (int c = 0; c < channelCount; ++c) {
            const float* in = input_[c].getBuffer();
            float* out = output_[c].getBuffer();
            if (in == nullptr || out == nullptr) continue;  // the host bound no buffer
            scale_(out + at, in + at, gain_[c].getValue(), count);
        }
    }

private:
    const hushkin::ScaleKernel scale_;  // chosen for this processor at creation

    FloatInPin gain_[channelCount];
    AudioInPin input_[channelCount];
    AudioOutPin output_[channelCount];
};

class FloatGui2FloatGui final : public RefCounted<KvGuiInvisibleBase> {
public:
    FloatGui2FloatGui() { registerPins(std::make_integer_sequence<int, channelCount>()); }

private:
    template <int... K>
    void registerPins(std::integer_sequence<int, K...>) {
        for (auto& pin : output_) registerGuiPin(pin);
        (registerGuiPin(input_[K], &FloatGui2FloatGui::relay<K>), ...);
    }

    // Input k notified: output k takes its value (sent only when it changes).
    template <int K>
    void relay(int32_t) {
        output_[K] = input_[K];
    }

    MpGuiPin<float> output_[channelCount];
    MpGuiPin<float> input_[channelCount];
};

namespace {
[[maybe_unused]] const bool processorRegistered = registerProcessor<FloatToVolts>(u"mxHushkin4");
[[maybe_unused]] const bool guiRegistered = registerGui<FloatGui2FloatGui>(u"mxHushkin4");
}  // namespace
