// RefCounted<Faces>: the one implementation of addRef and release for the objects a
// library hands to a host (processor instances, GUI instances, completion handlers).
//
// Faces is the class that lists the object's interfaces; every face inherits addRef and
// release from IMpUnknown, and the final overriders here serve them all, so there is one
// count however many faces the object answers with. The count is a plain 32-bit integer
// that starts at 1 (the reference the creator hands out): each object is used by one
// host thread at a time, so no atomics. The last release deletes the most-derived object
// through the virtual destructor declared here; its slots come after every interface
// slot, so the tables the host sees are unchanged.
#pragma once

#include <cstdint>
#include <utility>

namespace gmpi_sdk {

/// The one reference count of an object handed to a host: derive a concrete module class
/// from RefCounted<its base>. [owning thread] Not atomic: one thread at a time.
template <class Faces>
class RefCounted : public Faces {
public:
    /// [creating thread] Passes the arguments to the base; the count starts at 1.
    template <class... Args>
    explicit RefCounted(Args&&... args) : Faces(std::forward<Args>(args)...) {}
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() = default;

    /// [owning thread] the count after the change.
    int32_t addRef() noexcept final { return ++refCount_; }
    /// [owning thread] the count after the change; 0 once the object is gone.
    int32_t release() noexcept final {
        if (--refCount_ != 0) return refCount_;
        delete this;
        return 0;
    }

private:
    int32_t refCount_ = 1;
};

}  // namespace gmpi_sdk
