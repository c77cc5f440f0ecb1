// Counts heap allocations made on the current thread while armed. The test binary
// replaces the global allocation functions, and exports them, so calls made inside a
// dlopen'ed library are counted too.
#pragma once

#include <cstdint>

namespace kvx_test {

// Arms counting on this thread for its lifetime; count() reads what was seen.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    int64_t count() const;
};

// Suspends counting on this thread (for fakes that record what they are given).
class AllocationPause {
public:
    AllocationPause();
    ~AllocationPause();
    AllocationPause(const AllocationPause&) = delete;
    AllocationPause& operator=(const AllocationPause&) = delete;

private:
    bool wasArmed_;
};

// False where the allocator cannot be replaced (sanitizer builds replace it themselves).
bool allocationCountingAvailable();

// Counts one allocation when armed on this thread: for the platform code that routes a
// loaded library's allocations here rather than through the replaced functions.
void noteAllocation();

}  // namespace kvx_test
