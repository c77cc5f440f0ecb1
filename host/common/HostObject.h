// HostObject: what every object the host hands to a library shares. The host owns
// these objects and outlives the instances that hold them, so the reference count only
// tells whether every reference a library took has been given back (see leakedRefs).
// The count is atomic because module worker threads may take references too.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "Guid.h"
#include "IMpUnknown.h"
#include "InterfaceIds.h"

namespace kvxhost {

class HostObject {
public:
    // Writes the face named by iid (IMpUnknown answers with the first face) and adds a
    // reference; otherwise writes null and answers RESULT_UNSUPPORTED.
    int32_t answer(const gmpi::MpGuid& iid, void** out, std::initializer_list<std::pair<gmpi::MpGuid, void*>> faces) {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        for (const auto& [id, face] : faces) {
            if (id == iid || (iid == gmpi::MP_IID_UNKNOWN && face == faces.begin()->second)) {
                *out = face;
                refs_.fetch_add(1, std::memory_order_relaxed);
                return gmpi::RESULT_OK;
            }
        }
        return gmpi::RESULT_UNSUPPORTED;
    }
    // The counts reported count the host's own reference too, so they never reach 0.
    int32_t addRefCount() { return refs_.fetch_add(1, std::memory_order_relaxed) + 2; }
    int32_t releaseCount() { return refs_.fetch_sub(1, std::memory_order_relaxed); }
    // References taken by libraries and not yet given back (0 when all is well).
    int32_t leakedRefs() const { return refs_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> refs_{0};
};

}  // namespace kvxhost
