// The root interface. Every other interface appends its slots after these three.
//
// Every slot of every interface is noexcept: no C++ exception crosses the binary
// interface, in either direction. An implementation that may throw inside catches at
// the slot and answers a result code. The one exception is attachHost of the two
// legacy initialisation interfaces (IMpPlugin.h), which the legacy GUI base throws
// from by design and the factory catches where it calls it.
#pragma once

#include <cstdint>

#include "Guid.h"

namespace gmpi {

/// IMpUnknown. Slot order:
///   0 queryInterface  [any thread] on success writes the face and adds one reference;
///                     on failure writes null and returns RESULT_UNSUPPORTED
///   1 addRef          [owning thread] returns the count after the increment
///   2 release         [owning thread] returns the count after the decrement, 0 once destroyed
struct IMpUnknown {
    /// [any thread] on success writes the face and adds one reference; on failure writes null and returns
    /// RESULT_UNSUPPORTED
    virtual int32_t queryInterface(const MpGuid& iid, void** out) noexcept = 0;
    /// [owning thread] returns the count after the increment
    virtual int32_t addRef() noexcept = 0;
    /// [owning thread] returns the count after the decrement, 0 once destroyed
    virtual int32_t release() noexcept = 0;

protected:
    ~IMpUnknown() = default;  ///< release() destroys; nobody deletes through this type
};

}  // namespace gmpi
