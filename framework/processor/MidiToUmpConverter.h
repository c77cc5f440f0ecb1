// MidiToUmpConverter: rewrites MIDI 1.0 byte messages as MIDI 2.0 Universal MIDI
// Packets and hands each packet to a sink, with the caller's timestamp unchanged.
//
// - Channel voice messages become one 8-byte type 4 packet, values scaled up to 16 or
//   32 bits. Controllers 98-101 only select an (N)RPN; data entry (6, 38) sends one
//   registered or assignable controller packet with the 14-bit value scaled by the
//   Min-Center-Max rule.
// - System exclusive becomes 8-byte type 3 packets of up to 6 payload bytes each.
// - Packets of types 0 to 5 (first byte below 0x60, at least 4 bytes) pass unchanged.
// - Other system messages, and messages shorter than their status needs, produce nothing:
//   the converter never reads past the view it was given.
//
// Data entry while neither an RPN nor an NRPN is selected on the channel (both at
// their "none" value 0xFFFF, e.g. after power-up) updates the data entry value but
// produces no packet: MIDI 1.0 treats data entry without a selected parameter as
// having no target, the same as the null RPN.
//
// [audio thread] convert() allocates nothing: each packet is built in a local buffer
// and lent to the sink for the duration of the call. Parameter selections persist
// between calls; one converter serves one input stream.
#pragma once

#include <cstdint>

#include "MidiMessageView.h"
#include "MidiSink.h"

namespace gmpi {
namespace midi {

/// Turns MIDI 1.0 byte messages into MIDI 2.0 packets for a sink. [audio thread] Keeps
/// the controller state it needs (RPN, data entry) and allocates nothing.
class MidiToUmpConverter {
public:
    static constexpr uint16_t noParameter = 0xFFFF;  ///< no RPN selected

    /// [creating thread] Packets go to sink.
    explicit MidiToUmpConverter(MidiSink sink) noexcept;

    /// Converts one message; calls the sink zero or more times (an empty sink drops
    /// what is made). Never throws.
    void convert(message_view message, int32_t timestamp) noexcept;

private:
    void controlChange(uint8_t channel, uint8_t controller, uint8_t value, int32_t timestamp) noexcept;
    void systemExclusive(message_view message, int32_t timestamp) noexcept;
    void sendChannelVoice(uint32_t head, uint32_t value, int32_t timestamp) noexcept;

    MidiSink sink_;
    uint16_t rpn_[16];  ///< per channel: MSB x 128 + LSB, or noParameter
    uint16_t nrpn_[16];
    uint16_t dataEntry_ = 0;  ///< shared by all channels, as the message stream carries it
};

}  // namespace midi
}  // namespace gmpi
