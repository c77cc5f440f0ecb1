// Brannock: a processor that passes audio while its bool gate is exactly 1 and outputs
// silence otherwise, and an invisible GUI that keeps three bool GUI pins equal (a value
// set on either two-way pin is mirrored to the other and to the mirror output).
// Both halves are registered under one module ID; the host connects them.
#include "AudioPins.h"
#include "GuiRegistration.h"
#include "KvGuiInvisibleBase.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "MpGuiPin.h"
#include "ProcessorRegistration.h"
#include "RefCounted.h"

using namespace gmpi_sdk;

class Brannock final : public MpBase2 {
public:
    Brannock() {
        registerPin(gate_);
        registerPin(input_);
        registerPin(output_);
        // Installed from the start, so that the output announced as streaming at
        // Startup is written even before the first gate value arrives.
        setProcessRoutine(&Brannock::subProcess);
    }

    // [audio thread] Once anything has changed the output streams for good: the
    // instance never sleeps.
    void pinsChanged() override {
        output_.changeStreaming(true, -1);
        setProcessRoutine(&Brannock::subProcess);
    }

    // [audio thread]
    void subProcess(int32_t count) {
        if (input_.getBuffer() == nullptr || output_.getBuffer() == nullptr) return;  // the host bound no buffer
        const float* in = input_.getBuffer() + blockPosition();
        float* out = output_.getBuffer() + blockPosition();
        // Only a byte of exactly 1 opens the gate (a byte of 2 does not).
        if (gate_.raw() == 1) {
            for (int32_t i = 0; i < count; ++i) out[i] = in[i];
        } else {
            for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
        }
    }

private:
    BoolInPin gate_;
    AudioInPin input_;
    AudioOutPin output_;
};

class BrannockGui final : public RefCounted<KvGuiInvisibleBase> {
public:
    BrannockGui() {
        registerGuiPin(mirror_);
        registerGuiPin(first_, &BrannockGui::mirrorFromFirst);
        registerGuiPin(second_, &BrannockGui::mirrorFromSecond);
    }

    void mirrorFromFirst(int32_t) {
        mirror_ = first_;
        second_ = first_;
    }
    void mirrorFromSecond(int32_t) {
        mirror_ = second_;
        first_ = second_;
    }

private:
    MpGuiPin<bool> mirror_;
    MpGuiPin<bool> first_;
    MpGuiPin<bool> second_;
};

namespace {
[[maybe_unused]] const bool processorRegistered = registerProcessor<Brannock>(u"Brannock");
[[maybe_unused]] const bool guiRegistered = registerGui<BrannockGui>(u"Brannock");
}  // namespace
