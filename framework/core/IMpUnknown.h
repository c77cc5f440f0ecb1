// The root interface. Every other interface appends its slots after these three.
#pragma once

#include <cstdint>

#include "Guid.h"

namespace gmpi {

// IMpUnknown. Slot order:
//   0 queryInterface  [any thread] on success writes the face and adds one reference;
//                     on failure writes null and returns RESULT_UNSUPPORTED
//   1 addRef          [owning thread] returns the count after the increment
//   2 release         [owning thread] returns the count after the decrement, 0 once destroyed
struct IMpUnknown {
    virtual int32_t queryInterface(const MpGuid& iid, void** out) = 0;
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;

protected:
    ~IMpUnknown() = default;  // release() destroys; nobody deletes through this type
};

}  // namespace gmpi
