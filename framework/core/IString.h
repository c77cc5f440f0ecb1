// The byte-string object through which the host hands text back to a library.
#pragma once

#include "IMpUnknown.h"

namespace gmpi {

/// IString. Slot order (0-2 from IMpUnknown):
///   3 assign  [any thread] copies count bytes; a count below 1 empties the string
///   4 length  [any thread] bytes held, terminator not counted
///   5 bytes   [any thread] the bytes followed by one zero byte; valid until the next assign
struct IString : IMpUnknown {
    /// [any thread] copies count bytes; a count below 1 empties the string
    virtual int32_t assign(const char* bytes, int32_t count) noexcept = 0;
    /// [any thread] bytes held, terminator not counted
    virtual int32_t length() noexcept = 0;
    /// [any thread] the bytes followed by one zero byte; valid until the next assign
    virtual const char* bytes() noexcept = 0;

protected:
    ~IString() = default;
};

}  // namespace gmpi
