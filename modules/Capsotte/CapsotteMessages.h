// Messages between Capsotte's processor and its GUI, relayed by the host. Each payload
// is one 32-bit integer (size 4).
#pragma once

#include <cstdint>

namespace capsotte {
constexpr int32_t messageLearnMode = 22322;    // GUI -> processor: non-zero starts learning
constexpr int32_t messageLearnEnded = 22323;   // processor -> GUI: learn mode, always 0
constexpr int32_t messageLearnedNote = 22324;  // processor -> GUI: the note learned
}  // namespace capsotte
