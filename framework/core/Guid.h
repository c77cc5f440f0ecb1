// Interface identity: the 16-byte identifier that names every interface, and
// the 32-bit result codes every fallible operation returns.
#pragma once

#include <cstdint>

namespace gmpi {

/// Laid out like a Windows GUID (little-endian fields on every target we build for),
/// so identifiers compare equal byte for byte with a host built separately.
struct MpGuid {
    uint32_t data1;    ///< the first eight hexadecimal digits
    uint16_t data2;    ///< the next four
    uint16_t data3;    ///< the next four
    uint8_t data4[8];  ///< the last sixteen, a byte each
};
static_assert(sizeof(MpGuid) == 16, "MpGuid crosses the binary interface");

constexpr bool operator==(const MpGuid& a, const MpGuid& b) noexcept {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
constexpr bool operator!=(const MpGuid& a, const MpGuid& b) noexcept { return !(a == b); }

/// Result codes. Operations that answer "taken or not" (guiMessage) return 1 or 0 instead.
enum : int32_t {
    RESULT_OK = 0,
    RESULT_FAIL = -1,
    RESULT_UNSUPPORTED = -2,
};

}  // namespace gmpi
