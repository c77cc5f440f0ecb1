// Libraries built only for the host's tests, one per way of failing a host that loads
// them: each is this file with one FAULT_... defined. Never install or ship them.
//   ExitsOnLoad      calls exit(0) while the library is being loaded
//   CrashesOnLoad    raises SIGSEGV while the library is being loaded
//   HangsOnLoad      never finishes loading
//   ExitsOnCreate    calls exit(0) when its module is created
//   CrashesOnCreate  raises SIGSEGV when its module is created
// The module itself ("Fault", one audio output) does nothing.
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "AudioPins.h"
#include "MpBase2.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

[[maybe_unused]] void spinForever() {
    static std::atomic<int64_t> spins{0};
    for (;;) spins.fetch_add(1, std::memory_order_relaxed);
}

class Fault final : public MpBase2 {
public:
    Fault() {
#if defined(FAULT_ExitsOnCreate)
        std::exit(0);
#elif defined(FAULT_CrashesOnCreate)
        raise(SIGSEGV);
#endif
        registerPin(out_);
    }

private:
    AudioOutPin out_;
};

[[maybe_unused]] const bool registered = registerProcessor<Fault>(u"Fault");

#if defined(FAULT_ExitsOnLoad) || defined(FAULT_CrashesOnLoad) || defined(FAULT_HangsOnLoad)
[[maybe_unused]] const bool loaded = [] {
#if defined(FAULT_ExitsOnLoad)
    std::exit(0);
#elif defined(FAULT_CrashesOnLoad)
    raise(SIGSEGV);
#else
    spinForever();
#endif
    return true;
}();
#endif

}  // namespace
