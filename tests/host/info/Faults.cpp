// Libraries built only for the host's tests, one per way of failing a host that loads
// them: each is this file with one FAULT_... defined. Never install or ship them.
//   ExitsOnLoad      calls exit(0) while the library is being loaded
//   CrashesOnLoad    raises SIGSEGV while the library is being loaded
//   HangsOnLoad      never finishes loading
//   ExitsOnCreate    calls exit(0) when its module is created
//   CrashesOnCreate  raises SIGSEGV when its module is created
//   ForksOnLoad      starts a process while the library is being loaded, which waits for ever
//   GrowsOnLoad      takes memory while the library is being loaded, 64 MiB at a time, up to
//                    1 GiB (enough to pass any limit a test sets, not enough to harm the machine)
// The module itself ("Fault", one audio output) does nothing.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

#if defined(FAULT_ExitsOnLoad) || defined(FAULT_CrashesOnLoad) || defined(FAULT_HangsOnLoad) || \
    defined(FAULT_ForksOnLoad) || defined(FAULT_GrowsOnLoad)
[[maybe_unused]] const bool loaded = [] {
#if defined(FAULT_ExitsOnLoad)
    std::exit(0);
#elif defined(FAULT_CrashesOnLoad)
    raise(SIGSEGV);
#elif defined(FAULT_ForksOnLoad)
    if (fork() == 0)
        for (;;) pause();
#elif defined(FAULT_GrowsOnLoad)
    std::vector<std::unique_ptr<char[]> > kept;
    for (int i = 0; i < 16; ++i) {
        kept.emplace_back(new char[size_t{64} << 20]);  // std::bad_alloc past the limit
        std::memset(kept.back().get(), 1, size_t{64} << 20);
    }
#else
    spinForever();
#endif
    return true;
}();
#endif

}  // namespace
