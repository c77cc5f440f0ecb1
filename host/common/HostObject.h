// HostObject: the reference count every object the host hands to a library keeps. The
// host owns these objects and outlives the instances that hold them, so the count only
// tells whether every reference a library took has been given back (see leakedRefs).
// It is atomic because module worker threads may take references too.
#pragma once

#include <atomic>
#include <cstdint>

namespace kvxhost {

class HostObject {
public:
    // A reference was handed out with a query.
    void taken() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The counts reported count the host's own reference too, so they never reach 0.
    int32_t addRefCount() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 2; }
    int32_t releaseCount() noexcept { return refs_.fetch_sub(1, std::memory_order_relaxed); }
    // References taken by libraries and not yet given back (0 when all is well).
    int32_t leakedRefs() const noexcept { return refs_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> refs_{0};
};

}  // namespace kvxhost
