// A library built three ways for the hot-reload tests, from this one source: the first
// build, a rebuild whose pin 1 changed name and datatype and whose output moved, and a
// rebuild that crashes when its module is created. Never install or ship it.
#include <signal.h>

#include "AudioPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"
#include "ProcessorRegistration.h"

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
        registerPin(level_);
        registerPin(second_);
        registerPin(out_);
        setProcessRoutine(&Stepper::process);
        forceSleep(false);
    }

private:
    void process(int32_t count) {
        float* out = out_.getBuffer() + blockPosition();
#ifdef RELOAD_FIXTURE_V2
        const float level = 100.0f + level_.getValue() + (second_.getValue() ? 1000.0f : 0.0f);
#else
        const float level = level_.getValue() + 0.01f * static_cast<float>(second_.getValue());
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
};

[[maybe_unused]] const bool registered[] = {registerProcessor<Stepper>(u"Stepper")};

}  // namespace
