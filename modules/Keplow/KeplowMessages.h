// The key message Keplow's GUI sends its processor through the host.
#pragma once

#include <cstdint>

namespace keplow {
// GUI -> processor, 8 bytes: note number (int32), pressed flag (int32, non-zero: pressed).
constexpr int32_t messageKey = 2213;
constexpr uint8_t velocity = 99;  // for note-offs too
}  // namespace keplow
