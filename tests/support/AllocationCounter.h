// Counts heap allocations (and the locks and sleeps the real-time rules forbid too) made
// on the current thread while armed. It is the host's real-time watch (RealTimeGuard.h),
// whose hooks every test binary carries and exports, so calls made inside a dlopen'ed
// library are counted too.
#pragma once

#include <cstdint>

#include "RealTimeGuard.h"

namespace kvx_test {

// Arms counting on this thread for its lifetime; count() reads what was seen.
class AllocationScope {
public:
    AllocationScope() { kvxhost::realtime::arm(); }
    ~AllocationScope() { kvxhost::realtime::disarm(); }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    int64_t count() const { return kvxhost::realtime::violationCount(); }
};

// Suspends counting on this thread (for fakes that record what they are given).
using AllocationPause = kvxhost::realtime::Pause;

// False where the hooks are compiled out (sanitizer builds replace the allocator).
inline bool allocationCountingAvailable() { return kvxhost::realtime::available(); }

}  // namespace kvx_test
