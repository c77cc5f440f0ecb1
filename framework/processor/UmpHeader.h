// The first word of a Universal MIDI Packet, decoded. Only well-formed type 4 packets
// (MIDI 2.0 channel voice, 8 bytes) yield a channel and an opcode; anything else is
// reported with messageType 255.
#pragma once

#include <cstdint>

#include "MidiMessageView.h"

namespace gmpi {
namespace midi {

/// The first word of a MIDI 2.0 packet, read apart. [any thread] A plain value.
struct UmpHeader {
    uint8_t messageType;  ///< 255: not a well-formed type 4 packet
    uint8_t group;        ///< 0 to 15
    uint8_t channel;      ///< 0 to 15
    uint8_t opcode;       ///< 8 Note Off, 9 Note On, ...
};

enum : uint8_t { UMP_NOT_TYPE4 = 255 };

/// Packet size in bytes for a message type (the high nibble of the first byte).
constexpr int32_t umpPacketSize(uint8_t messageType) noexcept {
    constexpr int32_t sizes[16] = {4, 4, 4, 8, 8, 16, 4, 4, 8, 8, 8, 12, 12, 16, 16, 16};
    return sizes[messageType & 0x0F];
}

/// Reads nothing beyond packet.size(); an empty view gives type 255, group 0.
UmpHeader decodeHeader(message_view packet) noexcept;

}  // namespace midi
}  // namespace gmpi
