// A library built only for the bridge's tests, as a Windows DLL that keeps its symbols:
// each processor passes In to Out times Level, and does what no library may do once
// Level is above 1 (an ordinary value a user could set): crash the process it runs in,
// end it, or never return. Never install or ship it.
#include <cstdint>
#include <cstdlib>

#include "AudioPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

class Scaler : public MpBase2 {
public:
    Scaler() {
        registerPin(in_);
        registerPin(out_);
        registerPin(level_);
        setProcessRoutine(&Scaler::process);
        forceSleep(false);
    }

protected:
    void process(int32_t count) {
        if (in_.getBuffer() == nullptr || out_.getBuffer() == nullptr) return;
        const float* in = in_.getBuffer() + blockPosition();
        float* out = out_.getBuffer() + blockPosition();
        const float level = level_;
        for (int32_t i = 0; i < count; ++i) out[i] = in[i] * level;
        if (level > 1.0f) fault();
    }
    virtual void fault() = 0;

private:
    AudioInPin in_;
    AudioOutPin out_;
    FloatInPin level_;
};

int* volatile nowhere = nullptr;

struct CrashesAboveFullLevel final : Scaler {
    void fault() override { writeThroughNull(); }
    // Named in the crash report: the report finds it in the library's symbols.
    __attribute__((noinline)) static void writeThroughNull() { *nowhere = 1; }
};

struct ExitsAboveFullLevel final : Scaler {
    void fault() override { std::exit(3); }
};

struct HangsAboveFullLevel final : Scaler {
    void fault() override {
        for (;;) spin = spin + 1;
    }
    volatile int64_t spin = 0;
};

[[maybe_unused]] const bool registered[] = {
    registerProcessor<CrashesAboveFullLevel>(u"CrashesAboveFullLevel"),
    registerProcessor<ExitsAboveFullLevel>(u"ExitsAboveFullLevel"),
    registerProcessor<HangsAboveFullLevel>(u"HangsAboveFullLevel"),
};

}  // namespace
