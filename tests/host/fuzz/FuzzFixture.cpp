// A library built only for the fuzzer's tests: its processor crashes once it has taken
// 100 000 events, a fault that only a long run of many events finds. Never install or
// ship it.
#include <signal.h>

#include <cstdint>

#include "AudioPins.h"
#include "MidiPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

class CrashesAfterManyEvents final : public MpBase2 {
public:
    CrashesAfterManyEvents() {
        registerPin(in_);
        registerPin(out_);
        registerPin(level_);
        registerPin(midi_);
        setProcessRoutine(&CrashesAfterManyEvents::process);
        forceSleep(false);
    }

    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept override {
        for (const gmpi::TimedEvent* e = first; e != nullptr; e = e->next) ++events_;
        if (events_ >= 100000) crashAfterManyEvents();
        MpBase2::runBlock(count, first);
    }

private:
    __attribute__((noinline)) static void crashAfterManyEvents() { raise(SIGSEGV); }

    void process(int32_t count) {
        if (in_.getBuffer() == nullptr || out_.getBuffer() == nullptr) return;
        const float* in = in_.getBuffer() + blockPosition();
        float* out = out_.getBuffer() + blockPosition();
        for (int32_t i = 0; i < count; ++i) out[i] = in[i] * 0.5f;
    }

    AudioInPin in_;
    AudioOutPin out_;
    FloatInPin level_;
    MidiInPin midi_;
    int64_t events_ = 0;
};

[[maybe_unused]] const bool registered[] = {
    registerProcessor<CrashesAfterManyEvents>(u"CrashesAfterManyEvents"),
};

}  // namespace
