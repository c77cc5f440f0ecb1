/*
 * Reads the type, group, channel and opcode nibbles from the first two bytes of a MIDI 2.0 channel
 * voice packet.
 */
#include "UmpHeader.h"

namespace gmpi {
namespace midi {

UmpHeader decodeHeader(message_view packet) noexcept {
    if (packet.empty()) return {UMP_NOT_TYPE4, 0, 0, 0};
    const auto type = static_cast<uint8_t>(packet[0] >> 4);
    const auto group = static_cast<uint8_t>(packet[0] & 0x0F);
    if (type != 4 || packet.size() != umpPacketSize(type)) return {UMP_NOT_TYPE4, group, 0, 0};
    // For bytes 0x43 0x92: type 4, group 3, opcode 9, channel 2.
    return {type, group, static_cast<uint8_t>(packet[1] & 0x0F), static_cast<uint8_t>(packet[1] >> 4)};
}

}  // namespace midi
}  // namespace gmpi
