// Quorve: a pulse on a bool output whenever either watched integer receives a value
// (after the first), true at that instant and false a set number of milliseconds later.
// It has no audio and no routine, so between events the host lets it sleep.
#include <algorithm>
#include <cstdint>

#include "MpBase2.h"
#include "MpControlPin.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

class Quorve final : public MpBase2 {
public:
    Quorve() {
        registerPin(valueA_);
        registerPin(pulse_);
        registerPin(pulseMs_);
        registerPin(valueB_);
    }

    // [audio thread] once, before the first block
    int32_t activate() noexcept override {
        MpBase2::activate();
        samplesPerMs_ = static_cast<int32_t>(sampleRate() * 0.001f);
        return gmpi::RESULT_OK;
    }

    // [audio thread]
    void pinsChanged() override {
        if (!valueA_.updatedNow() && !valueB_.updatedNow()) return;
        pulseLength_ = pulseMs_.getValue();
        if (armed_) {
            pulse_.assignValue(true, blockPosition());
            // Wide arithmetic: a hostile pulse length must not wrap into the past.
            const int64_t end =
                static_cast<int64_t>(blockPosition()) + static_cast<int64_t>(samplesPerMs_) * pulseLength_;
            const int64_t clamped = std::max<int64_t>(blockPosition(), std::min<int64_t>(end, INT32_MAX));
            pulse_.assignValue(false, static_cast<int32_t>(clamped));
        }
        armed_ = true;
    }

private:
    IntInPin valueA_;
    BoolOutPin pulse_;
    IntInPin pulseMs_;
    IntInPin valueB_;
    int32_t pulseLength_ = 0;
    bool armed_ = false;
    int32_t samplesPerMs_ = 0;
};

namespace {
[[maybe_unused]] const bool registered = registerProcessor<Quorve>(u"My Quorve");
}
