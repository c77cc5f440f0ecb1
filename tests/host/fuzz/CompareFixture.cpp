// A library built only for the tests of `kvxhost fuzz --compare-live`: its processor depends
// on how it is hosted, which a comparison of two hosts must find. Never install or ship it.
#include <thread>

#include "AudioPins.h"
#include "MpBase2.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

// Out is 1 when runBlock runs on the thread that made the instance (an offline host's one
// thread) and 0.5 on any other (a live host's audio thread), whatever In brings.
class HeardOnItsOwnThread final : public MpBase2 {
public:
    HeardOnItsOwnThread() {
        registerPin(in_);
        registerPin(out_);
        setProcessRoutine(&HeardOnItsOwnThread::process);
        forceSleep(false);
    }

private:
    void process(int32_t count) {
        if (out_.getBuffer() == nullptr) return;
        const float level = std::this_thread::get_id() == madeOn_ ? 1.0f : 0.5f;
        float* out = out_.getBuffer() + blockPosition();
        for (int32_t i = 0; i < count; ++i) out[i] = level;
    }

    AudioInPin in_;
    AudioOutPin out_;
    const std::thread::id madeOn_ = std::this_thread::get_id();
};

[[maybe_unused]] const bool registered = registerProcessor<HeardOnItsOwnThread>(u"HeardOnItsOwnThread");

}  // namespace
