// A library built only for the fuzzer's tests: each processor breaks one rule the fuzzer
// watches, on input a validator's round of ordinary blocks rarely gives. Never install
// or ship it.
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "AudioPins.h"
#include "MidiPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

// In (0) times Level (2) to Out (1), with a MIDI input (3) that is only counted.
class Scaler : public MpBase2 {
public:
    Scaler() {
        registerPin(in_);
        registerPin(out_);
        registerPin(level_);
        registerPin(midi_);
        setProcessRoutine(&Scaler::process);
        forceSleep(false);
    }

protected:
    void process(int32_t count) {
        if (in_.getBuffer() == nullptr || out_.getBuffer() == nullptr) return;
        const float* in = in_.getBuffer() + blockPosition();
        float* out = out_.getBuffer() + blockPosition();
        for (int32_t i = 0; i < count; ++i) out[i] = in[i] * level_;
        fault(out, count);
    }
    virtual void fault(float*, int32_t) {}
    float level() const { return level_; }

private:
    AudioInPin in_;
    AudioOutPin out_;
    FloatInPin level_;
    MidiInPin midi_;
};

struct CrashesAfterManyEvents final : Scaler {
    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept override {
        for (const gmpi::TimedEvent* e = first; e != nullptr; e = e->next) ++events;
        if (events >= 100000) crashAfterManyEvents();
        Scaler::runBlock(count, first);
    }
    __attribute__((noinline)) static void crashAfterManyEvents() { raise(SIGSEGV); }
    int64_t events = 0;
};

// Writes NaN once Level is above 1: an ordinary value a user could set.
struct NanAboveFullLevel final : Scaler {
    void fault(float* out, int32_t count) override {
        if (level() > 1.0f) out[count - 1] = std::numeric_limits<float>::quiet_NaN();
    }
};

// Never returns once Level is NaN.
struct HangsOnNanLevel final : Scaler {
    void fault(float*, int32_t) override {
        while (std::isnan(level())) spin.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> spin{0};
};

// Allocates in runBlock whenever a MIDI message arrives.
struct AllocatesOnMidi final : Scaler {
    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept override {
        for (const gmpi::TimedEvent* e = first; e != nullptr; e = e->next)
            if (e->kind == gmpi::EVENT_MIDI) keep(new std::vector<uint8_t>(static_cast<size_t>(e->size)));
        Scaler::runBlock(count, first);
    }
    __attribute__((noinline)) void keep(std::vector<uint8_t>* copy) {
        delete kept;
        kept = copy;
    }
    ~AllocatesOnMidi() override { delete kept; }
    std::vector<uint8_t>* kept = nullptr;
};

[[maybe_unused]] const bool registered[] = {
    registerProcessor<CrashesAfterManyEvents>(u"CrashesAfterManyEvents"),
    registerProcessor<NanAboveFullLevel>(u"NanAboveFullLevel"),
    registerProcessor<HangsOnNanLevel>(u"HangsOnNanLevel"),
    registerProcessor<AllocatesOnMidi>(u"AllocatesOnMidi"),
};

}  // namespace
