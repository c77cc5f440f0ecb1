// A library built only for the validator's tests: it uses a function that nothing
// defines, as when a library was linked against a newer version of something than the
// one installed. Built without -z defs, so that the link lets it through; loading with
// every symbol bound must refuse it.
#include "AudioPins.h"
#include "MpBase2.h"
#include "ProcessorRegistration.h"

extern "C" void kvxFixtureDefinedNowhere(float* samples, int32_t count);

namespace {

class CallsAMissingFunction final : public gmpi_sdk::MpBase2 {
public:
    CallsAMissingFunction() {
        registerPin(out_);
        setProcessRoutine(&CallsAMissingFunction::process);
    }

private:
    void process(int32_t count) { kvxFixtureDefinedNowhere(out_.getBuffer() + blockPosition(), count); }

    gmpi_sdk::AudioOutPin out_;
};

[[maybe_unused]] const bool registered = gmpi_sdk::registerProcessor<CallsAMissingFunction>(u"CallsAMissingFunction");

}  // namespace
