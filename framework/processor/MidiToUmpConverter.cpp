#include "MidiToUmpConverter.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace gmpi {
namespace midi {
namespace {

enum : uint8_t {
    STATUS_NOTE_OFF = 0x8,
    STATUS_NOTE_ON = 0x9,
    STATUS_POLY_PRESSURE = 0xA,
    STATUS_CONTROL_CHANGE = 0xB,
    STATUS_PROGRAM_CHANGE = 0xC,
    STATUS_CHANNEL_PRESSURE = 0xD,
    STATUS_PITCH_BEND = 0xE,
    SYSEX_START = 0xF0,
    SYSEX_END = 0xF7,
};

enum : uint8_t {
    CC_DATA_ENTRY_MSB = 6,
    CC_DATA_ENTRY_LSB = 38,
    CC_NRPN_LSB = 98,
    CC_NRPN_MSB = 99,
    CC_RPN_LSB = 100,
    CC_RPN_MSB = 101,
};

constexpr uint8_t umpChannelVoice2 = 0x40;  // type 4, group 0
constexpr uint8_t umpData64 = 0x30;         // type 3, group 0
constexpr uint8_t opcodeRegistered = 0x20;
constexpr uint8_t opcodeAssignable = 0x30;
constexpr uint32_t max30Bits = 0x3FFFFFFF;
constexpr int32_t sysexBytesPerPacket = 6;

// Bytes a channel message needs, status included.
int32_t channelMessageLength(uint8_t status) noexcept {
    return status == STATUS_PROGRAM_CHANGE || status == STATUS_CHANNEL_PRESSURE ? 2 : 3;
}

// A 30-bit value widened to 32 bits by repeating its low two bits.
constexpr uint32_t widen30(uint32_t w) noexcept { return (w << 2) | (w & 3u); }

// float -> integer truncation limited to 30 bits. The comparison comes first, so
// no out-of-range conversion is ever made.
constexpr uint32_t truncateTo30Bits(float value) noexcept {
    if (!(value > 0.0f)) return 0;
    if (value >= 1073741824.0f) return max30Bits;
    return std::min(static_cast<uint32_t>(value), max30Bits);
}

// Velocity: 7 to 16 bits, value x 516.0236 in single precision, truncated. Data bytes
// above 127 (not valid MIDI 1.0) keep the low 16 bits of the product.
constexpr uint16_t scale7To16(uint8_t value) noexcept {
    const float product = static_cast<float>(value) * 516.0236206f;
    return static_cast<uint16_t>(static_cast<uint32_t>(product) & 0xFFFFu);
}

// Controllers and pressures: 7 to 32 bits. 127 rounds up to 2^30 in single precision
// and is limited, so it reaches 0xFFFFFFFF.
constexpr uint32_t scale7To32(uint8_t value) noexcept {
    const float product = static_cast<float>(value) * 8454660.0f;
    return widen30(truncateTo30Bits(product));
}

// Both scalings over every byte value, computed by the compiler with the same single-
// precision arithmetic: a message then costs a load instead of a multiply and two
// conversions.
template <class T, T (*scale)(uint8_t) noexcept>
constexpr std::array<T, 256> tableOf() noexcept {
    std::array<T, 256> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = scale(static_cast<uint8_t>(i));
    return table;
}
constexpr std::array<uint16_t, 256> scaled7To16 = tableOf<uint16_t, scale7To16>();
constexpr std::array<uint32_t, 256> scaled7To32 = tableOf<uint32_t, scale7To32>();

// Pitch bend: -8192..8191 around the centre 0x80000000. Kept as separate statements
// so that no compiler fuses the multiply and the add.
uint32_t scalePitchBend(uint8_t lsb, uint8_t msb) noexcept {
    const int32_t centred = (static_cast<int32_t>(msb) - 64) * 128 + lsb;
    float x = static_cast<float>(centred) * 6.104260683e-05f;
    x = x + 0.5f;
    if (x < 0.0f) x = 0.0f;
    const float scaled = x * 1073741824.0f;
    return widen30(truncateTo30Bits(scaled));
}

// Min-Center-Max: 14 to 32 bits. Values at or below the centre shift up; values above
// it fill the low bits with repeats of their top bits so 16383 reaches 0xFFFFFFFF.
uint32_t scale14To32(uint16_t value) noexcept {
    uint32_t result = static_cast<uint32_t>(value) << 18;
    if (value > 8192) {
        uint32_t repeat = (static_cast<uint32_t>(value) & 0x1FFFu) << 5;
        while (repeat != 0) {
            result |= repeat;
            repeat >>= 13;
        }
    }
    return result;
}

// The first word of a type 4 packet: group 0, then the status byte and two index bytes.
constexpr uint32_t channelVoiceHead(uint8_t statusByte, uint8_t index1, uint8_t index2) noexcept {
    return uint32_t{umpChannelVoice2} << 24 | uint32_t{statusByte} << 16 | uint32_t{index1} << 8 | index2;
}

// Both words big-endian into the packet's eight bytes, as one 64-bit store: a sink that
// reads the packet as a whole then gets it forwarded from that store instead of waiting
// for several narrow stores to reach the cache.
void putPacket(uint8_t* p, uint32_t head, uint32_t value) noexcept {
    const uint64_t v = uint64_t{head} << 32 | value;
    p[0] = static_cast<uint8_t>(v >> 56);
    p[1] = static_cast<uint8_t>(v >> 48);
    p[2] = static_cast<uint8_t>(v >> 40);
    p[3] = static_cast<uint8_t>(v >> 32);
    p[4] = static_cast<uint8_t>(v >> 24);
    p[5] = static_cast<uint8_t>(v >> 16);
    p[6] = static_cast<uint8_t>(v >> 8);
    p[7] = static_cast<uint8_t>(v);
}

}  // namespace

MidiToUmpConverter::MidiToUmpConverter(MidiSink sink) noexcept : sink_(sink) {
    std::fill(std::begin(rpn_), std::end(rpn_), noParameter);
    std::fill(std::begin(nrpn_), std::end(nrpn_), noParameter);
}

void MidiToUmpConverter::convert(message_view message, int32_t timestamp) noexcept {
    const int32_t n = message.size();
    if (n == 0) return;
    const uint8_t first = message[0];

    if (n >= 4 && (first >> 4) <= 5) {
        sink_(message, timestamp);  // already a packet of types 0 to 5
        return;
    }
    if (first == SYSEX_START) {
        systemExclusive(message, timestamp);
        return;
    }

    uint8_t status = static_cast<uint8_t>(first >> 4);
    if (status < STATUS_NOTE_OFF || status > STATUS_PITCH_BEND) return;  // data bytes, system messages
    if (n < channelMessageLength(status)) return;  // truncated: nothing rather than a read past the end

    const uint8_t channel = first & 0x0F;
    const uint8_t b1 = message[1];
    const uint8_t b2 = n >= 3 ? message[2] : 0;
    if (status == STATUS_CONTROL_CHANGE) {
        controlChange(channel, b1, b2, timestamp);
        return;
    }
    // Notes, the bulk of a played stream, come first and by a plain comparison: a jump
    // table over the statuses is an indirect branch that mispredicts whenever notes and
    // controllers alternate.
    uint8_t index = 0;
    uint32_t value;
    if (status <= STATUS_NOTE_ON) {
        // A Note On of velocity 0 is a Note Off (0x9 -> 0x8), without a branch.
        status = static_cast<uint8_t>(status ^ static_cast<uint8_t>((status == STATUS_NOTE_ON) & (b2 == 0)));
        index = b1;
        value = uint32_t{scaled7To16[b2]} << 16;
    } else if (status == STATUS_POLY_PRESSURE) {
        index = b1;
        value = scaled7To32[b2];
    } else if (status == STATUS_PROGRAM_CHANGE) {
        value = uint32_t{static_cast<uint8_t>(b1 & 0x7F)} << 24;
    } else if (status == STATUS_CHANNEL_PRESSURE) {
        value = scaled7To32[b1];
    } else {  // pitch bend
        value = scalePitchBend(b1, b2);
    }
    sendChannelVoice(channelVoiceHead(static_cast<uint8_t>((status << 4) | channel), index, 0), value, timestamp);
}

void MidiToUmpConverter::sendChannelVoice(uint32_t head, uint32_t value, int32_t timestamp) noexcept {
    uint8_t packet[8];
    putPacket(packet, head, value);
    sink_(message_view(packet, sizeof packet), timestamp);
}

void MidiToUmpConverter::controlChange(uint8_t channel, uint8_t controller, uint8_t value, int32_t timestamp) noexcept {
    uint16_t& rpn = rpn_[channel];
    uint16_t& nrpn = nrpn_[channel];
    switch (controller) {
        case CC_RPN_MSB:
            rpn = static_cast<uint16_t>(value * 128 + (rpn & 0x7F));
            nrpn = noParameter;
            return;
        case CC_RPN_LSB:
            rpn = static_cast<uint16_t>((rpn & 0x3F80) + value);
            nrpn = noParameter;
            return;
        case CC_NRPN_MSB:
            nrpn = static_cast<uint16_t>(value * 128 + (nrpn & 0x7F));
            rpn = noParameter;
            return;
        case CC_NRPN_LSB:
            nrpn = static_cast<uint16_t>((nrpn & 0x3F80) + value);
            rpn = noParameter;
            return;
        case CC_DATA_ENTRY_MSB:
        case CC_DATA_ENTRY_LSB: {
            dataEntry_ = controller == CC_DATA_ENTRY_MSB ? static_cast<uint16_t>(value * 128 + (dataEntry_ & 0x7F))
                                                         : static_cast<uint16_t>((dataEntry_ & 0x3F80) + value);
            const bool registered = rpn != noParameter;
            const uint16_t parameter = registered ? rpn : nrpn;
            if (parameter == noParameter) return;  // no parameter selected: nothing to address
            const auto opcode = static_cast<uint8_t>((registered ? opcodeRegistered : opcodeAssignable) + channel);
            sendChannelVoice(channelVoiceHead(opcode, static_cast<uint8_t>(parameter >> 7),
                                              static_cast<uint8_t>(parameter & 0x7F)),
                             scale14To32(dataEntry_), timestamp);
            return;
        }
        default:
            sendChannelVoice(channelVoiceHead(static_cast<uint8_t>((STATUS_CONTROL_CHANGE << 4) | channel), controller,
                                              0),
                             scaled7To32[value], timestamp);
            return;
    }
}

void MidiToUmpConverter::systemExclusive(message_view message, int32_t timestamp) noexcept {
    // The payload runs from after the 0xF0 to before a closing 0xF7; a message that
    // lacks the 0xF7 keeps its last byte instead of losing it.
    const uint8_t* payload = message.data() + 1;
    int32_t remaining = message.size() - 1;
    if (remaining > 0 && payload[remaining - 1] == SYSEX_END) --remaining;
    if (remaining <= 0) return;

    const bool single = remaining <= sysexBytesPerPacket;
    bool firstPacket = true;
    while (remaining > 0) {
        const int32_t count = std::min(remaining, sysexBytesPerPacket);
        uint8_t status;
        if (single)
            status = 0x00;
        else if (firstPacket)
            status = 0x10;
        else if (remaining > sysexBytesPerPacket)
            status = 0x20;
        else
            status = 0x30;
        uint8_t packet[8] = {umpData64, static_cast<uint8_t>(status | count)};
        std::copy(payload, payload + count, packet + 2);
        sink_(message_view(packet, sizeof packet), timestamp);
        payload += count;
        remaining -= count;
        firstPacket = false;
    }
}

}  // namespace midi
}  // namespace gmpi
