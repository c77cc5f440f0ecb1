// MIDI 1.0 byte messages in, Universal MIDI Packets out. Expected packets are written
// out by hand (or computed in single precision outside this code and pasted), never
// produced by the converter's own helpers. Every input message lives in a vector of its
// exact length, so a read past its end shows up under the address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MidiToUmpConverter.h"

using gmpi::midi::message_view;
using gmpi::midi::MidiSink;
using gmpi::midi::MidiToUmpConverter;

namespace {

using Bytes = std::vector<uint8_t>;

// A callable sink that copies every packet and its timestamp into two parallel vectors, so
// packets[i] was delivered together with timestamps[i]. The tests read these vectors after
// converting, so they rely on the sink calling this object and not a copy of it.
struct Recorder {
    // The bytes are copied out of the view into an owned vector, so the checks that run after
    // conversion never depend on the view's storage.
    void operator()(message_view packet, int32_t timestamp) {
        packets.emplace_back(packet.begin(), packet.end());
        timestamps.push_back(timestamp);
    }
    // One entry per delivered packet, in delivery order; a sysex message that spans several
    // packets adds several entries.
    std::vector<Bytes> packets;
    // Filled in step with packets; only the timestamp test reads it.
    std::vector<int32_t> timestamps;
};

// Feeds every message of a case through one converter, so state left by earlier messages, such as
// a selected parameter number, reaches the later ones. Each call builds a new converter, so cases
// never share that state. All messages get the same timestamp, and only the packets are returned.
std::vector<Bytes> convertAll(const std::vector<Bytes>& messages, int32_t timestamp = 0) {
    Recorder recorder;
    MidiToUmpConverter converter(MidiSink::to(recorder));
    for (const Bytes& m : messages) {
        // A copy on the heap of exactly the message's size.
        const std::unique_ptr<uint8_t[]> exact(m.empty() ? nullptr : new uint8_t[m.size()]);
        // For an empty message the range is empty and nothing is written, so the null pointer is
        // never dereferenced here.
        std::copy(m.begin(), m.end(), exact.get());
        // The view covers exactly the heap block, so any byte the converter reads beyond the
        // message's end lies outside the allocation. An empty message reaches the converter as a
        // null pointer with size 0.
        converter.convert(message_view(exact.get(), static_cast<int32_t>(m.size())), timestamp);
    }
    return recorder.packets;
}

// clang-format off
Bytes channelVoice(uint8_t p1, uint8_t p2, uint8_t p3, uint32_t value) {
    // Builds the eight-byte type-4 packet that the expected values are written with: 0x40, the
    // three header bytes as given, then the 32-bit value most significant byte first. For example,
    // channelVoice(0xB0, 7, 0, 0x81020400) is 40 B0 07 00 81 02 04 00.
    return {0x40, p1, p2, p3, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// clang-format on

std::string hex(const std::vector<Bytes>& packets) {
    // Renders the packets as upper-case hex with each packet in brackets, so a failing comparison
    // prints both whole sequences. For example, {{0x40, 0x90}} becomes "[40 90 ]". No packets give
    // an empty string, which tells a missing packet apart from a wrong byte.
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (const Bytes& p : packets) {
        s += "[";
        for (uint8_t b : p) {
            // The high nibble goes first, then the low one, so 0xC7 prints as "C7".
            s += digits[b >> 4];
            s += digits[b & 15];
            s += ' ';
        }
        s += "]";
    }
    return s;
}

// One table row: the messages sent in order and the packets expected from them in order. The name
// becomes the test's suffix through the naming lambda, so it must be unique within its table and
// made only of letters, digits and underscores, as googletest requires.
struct ConvertCase {
    const char* name;
    std::vector<Bytes> input;
    std::vector<Bytes> expected;
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

// Comparing the hex strings instead of the vectors checks the count, the order and every byte of
// the packets at once.
TEST_P(Convert, ProducesExactlyTheExpectedPackets) {
    const ConvertCase& c = GetParam();
    EXPECT_EQ(hex(convertAll(c.input)), hex(c.expected));
}

// clang-format off
const ConvertCase channelCases[] = {
    {"NoteOnFullVelocity", {{0x93, 0x3C, 0x7F}}, {{0x40, 0x93, 0x3C, 0, 0xFF, 0xFF, 0, 0}}},
    {"NoteOnVelocity1", {{0x90, 0x00, 0x01}}, {{0x40, 0x90, 0x00, 0, 0x02, 0x04, 0, 0}}},
    {"NoteOnVelocity99", {{0x90, 0x3C, 99}}, {{0x40, 0x90, 0x3C, 0, 0xC7, 0x8E, 0, 0}}},
    {"NoteOnVelocity100", {{0x9F, 0x7F, 100}}, {{0x40, 0x9F, 0x7F, 0, 0xC9, 0x92, 0, 0}}},
    {"NoteOnVelocityZeroIsNoteOff", {{0x95, 0x40, 0x00}}, {{0x40, 0x85, 0x40, 0, 0, 0, 0, 0}}},
    {"NoteOff", {{0x82, 0x3C, 0x40}}, {{0x40, 0x82, 0x3C, 0, 0x81, 0x01, 0, 0}}},
    {"PolyPressure", {{0xA1, 0x3C, 0x40}}, {channelVoice(0xA1, 0x3C, 0, 0x81020400)}},
    {"ControllerFull", {{0xB0, 0x07, 0x7F}}, {channelVoice(0xB0, 0x07, 0, 0xFFFFFFFF)}},
    {"ControllerHalf", {{0xB0, 0x07, 0x40}}, {channelVoice(0xB0, 0x07, 0, 0x81020400)}},
    {"ControllerZero", {{0xB0, 0x07, 0x00}}, {channelVoice(0xB0, 0x07, 0, 0)}},
    {"ControllerSmallValues",
     {{0xBE, 0x01, 1}, {0xBE, 0x01, 2}, {0xBE, 0x01, 3}, {0xBE, 0x01, 100}, {0xBE, 0x01, 126}},
     {channelVoice(0xBE, 1, 0, 0x02040810), channelVoice(0xBE, 1, 0, 0x04081020), channelVoice(0xBE, 1, 0, 0x060C1830),
      channelVoice(0xBE, 1, 0, 0xC9932600), channelVoice(0xBE, 1, 0, 0xFDFBF800)}},
    {"ProgramChange", {{0xC4, 0x05}}, {{0x40, 0xC4, 0, 0, 0x05, 0, 0, 0}}},
    {"ProgramChangeMasksToSevenBits", {{0xC0, 0x85}}, {{0x40, 0xC0, 0, 0, 0x05, 0, 0, 0}}},
    {"ChannelPressure", {{0xD2, 0x40}}, {channelVoice(0xD2, 0, 0, 0x81020400)}},
    {"PitchBendCentre", {{0xE0, 0x00, 0x40}}, {channelVoice(0xE0, 0, 0, 0x80000000)}},
    {"PitchBendLowest", {{0xE0, 0x00, 0x00}}, {channelVoice(0xE0, 0, 0, 0)}},
    {"PitchBendHighest", {{0xE0, 0x7F, 0x7F}}, {channelVoice(0xE0, 0, 0, 0xFFFFFFFF)}},
    {"PitchBendSteps",
     {{0xE7, 0x01, 0x40}, {0xE7, 0x00, 0x60}, {0xE7, 0x7F, 0x3F}, {0xE7, 0x00, 0x20}, {0xE7, 0x7F, 0x7E}},
     {channelVoice(0xE7, 0, 0, 0x80040000), channelVoice(0xE7, 0, 0, 0xC0020000), channelVoice(0xE7, 0, 0, 0x7FFC0000),
      channelVoice(0xE7, 0, 0, 0x3FFE0000), channelVoice(0xE7, 0, 0, 0xFDFFF000)}},
    {"LongerMessageUsesItsFirstThreeBytes", {{0x90, 0x3C, 0x40, 0x99}}, {{0x40, 0x90, 0x3C, 0, 0x81, 0x01, 0, 0}}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(ChannelVoice, Convert, ::testing::ValuesIn(channelCases),
                         [](const auto& p) { return std::string(p.param.name); });

// clang-format off
const ConvertCase parameterCases[] = {
    {"RpnSelectionAloneSendsNothing", {{0xB0, 101, 0x12}, {0xB0, 100, 0x34}, {0xB0, 99, 1}, {0xB0, 98, 2}}, {}},
    {"RpnDataEntryMsb", {{0xB0, 101, 0x12}, {0xB0, 100, 0x34}, {0xB0, 6, 2}}, {channelVoice(0x20, 0x12, 0x34, 0x04000000)}},
    {"RpnMsb127ThenLsb127",
     {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 127}, {0xB0, 38, 127}},
     {channelVoice(0x20, 0, 0, 0xFE03F01F), channelVoice(0x20, 0, 0, 0xFFFFFFFF)}},
    {"MinCenterMaxAroundTheCentre",
     {{0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 64}, {0xB0, 38, 1}, {0xB0, 6, 93}, {0xB0, 38, 96}},
     {channelVoice(0x20, 0, 1, 0x80000000), channelVoice(0x20, 0, 1, 0x80040020), channelVoice(0x20, 0, 1, 0xBA05D02E),
      channelVoice(0x20, 0, 1, 0xBB81DC0E)}},
    {"NrpnOnChannel3", {{0xB3, 99, 1}, {0xB3, 98, 2}, {0xB3, 6, 64}}, {channelVoice(0x33, 1, 2, 0x80000000)}},
    {"NrpnReplacesRpn", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 99, 5}, {0xB0, 98, 6}, {0xB0, 6, 0}},
     {channelVoice(0x30, 5, 6, 0)}},
    {"RpnReplacesNrpn", {{0xB0, 99, 5}, {0xB0, 98, 6}, {0xB0, 101, 0}, {0xB0, 100, 3}, {0xB0, 6, 0}},
     {channelVoice(0x20, 0, 3, 0)}},
    {"MsbAloneKeepsTheNoneLsb", {{0xB0, 101, 2}, {0xB0, 6, 0}}, {channelVoice(0x20, 2, 0x7F, 0)}},
    {"LsbAloneKeepsTheNoneMsb", {{0xB0, 98, 9}, {0xB0, 6, 0}}, {channelVoice(0x30, 0x7F, 9, 0)}},
    {"DataEntryWithoutSelectionSendsNothing", {{0xB0, 6, 64}, {0xB0, 38, 1}}, {}},
    {"SelectionIsPerChannel", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB1, 6, 64}}, {}},
    // The data entry value is one for all channels: its LSB carries over.
    {"DataEntryValueIsShared",
     {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB2, 101, 0}, {0xB2, 100, 7}, {0xB1, 38, 5}, {0xB0, 6, 1}, {0xB2, 38, 0}},
     {channelVoice(0x20, 0, 0, 133u << 18), channelVoice(0x22, 0, 7, 128u << 18)}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Parameters, Convert, ::testing::ValuesIn(parameterCases),
                         [](const auto& p) { return std::string(p.param.name); });

// clang-format off
const ConvertCase systemCases[] = {
    {"SysexSixBytesOnePacket", {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}}, {{0x30, 0x06, 1, 2, 3, 4, 5, 6}}},
    {"SysexOneByte", {{0xF0, 0x7E, 0xF7}}, {{0x30, 0x01, 0x7E, 0, 0, 0, 0, 0}}},
    {"SysexSevenBytesTwoPackets", {{0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}},
     {{0x30, 0x16, 1, 2, 3, 4, 5, 6}, {0x30, 0x31, 7, 0, 0, 0, 0, 0}}},
    {"SysexTwelveBytes", {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xF7}},
     {{0x30, 0x16, 1, 2, 3, 4, 5, 6}, {0x30, 0x36, 7, 8, 9, 10, 11, 12}}},
    {"SysexThirteenBytes", {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7}},
     {{0x30, 0x16, 1, 2, 3, 4, 5, 6}, {0x30, 0x26, 7, 8, 9, 10, 11, 12}, {0x30, 0x31, 13, 0, 0, 0, 0, 0}}},
    {"SysexEmpty", {{0xF0, 0xF7}}, {}},
    {"SysexStartByteAlone", {{0xF0}}, {}},
    {"SysexWithoutEndKeepsItsLastByte", {{0xF0, 1, 2}}, {{0x30, 0x02, 1, 2, 0, 0, 0, 0}}},
    {"OtherSystemMessages", {{0xF1, 0x10}, {0xF2, 1, 2}, {0xF3, 1}, {0xF6}, {0xF7}, {0xF8}, {0xFA}, {0xFE}, {0xFF}}, {}},
    {"DataBytesWithoutStatus", {{0x3C, 0x40}, {0x7F}}, {}},
    {"PacketPassesUnchanged", {{0x40, 0x90, 0x3C, 0x00}}, {{0x40, 0x90, 0x3C, 0x00}}},
    {"EightBytePacketPassesUnchanged", {{0x41, 0x92, 0x3C, 0, 0x81, 0x01, 0, 0}}, {{0x41, 0x92, 0x3C, 0, 0x81, 0x01, 0, 0}}},
    {"UtilityAndSystemPacketsPassUnchanged", {{0x00, 0, 0, 0}, {0x20, 0x90, 0x3C, 0x40}, {0x5F, 1, 2, 3, 4, 5, 6, 7}},
     {{0x00, 0, 0, 0}, {0x20, 0x90, 0x3C, 0x40}, {0x5F, 1, 2, 3, 4, 5, 6, 7}}},
    {"PacketsOfLaterTypesAreDropped", {{0x60, 0, 0, 0}, {0x7F, 1, 2, 3}}, {}},
    {"ShortLowBytesAreNotPackets", {{0x40, 0x90, 0x3C}}, {}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(System, Convert, ::testing::ValuesIn(systemCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A message shorter than its status needs produces nothing (and reads nothing past
// its end); the complete message still converts afterwards.
// clang-format off
const ConvertCase truncatedCases[] = {
    {"Empty", {{}}, {}},
    {"NoteOnStatusOnly", {{0x90}}, {}},
    {"NoteOnWithoutVelocity", {{0x90, 0x3C}}, {}},
    {"NoteOffWithoutVelocity", {{0x80, 0x3C}}, {}},
    {"PolyPressureWithoutValue", {{0xA0, 0x3C}}, {}},
    {"ControllerWithoutValue", {{0xB0, 0x07}}, {}},
    {"DataEntryWithoutValue", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6}}, {}},
    {"ProgramChangeStatusOnly", {{0xC0}}, {}},
    {"ChannelPressureStatusOnly", {{0xD0}}, {}},
    {"PitchBendWithoutMsb", {{0xE0, 0x00}}, {}},
    {"CompleteAfterTruncated", {{0x90, 0x3C}, {0x90, 0x3C, 0x7F}}, {{0x40, 0x90, 0x3C, 0, 0xFF, 0xFF, 0, 0}}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Truncated, Convert, ::testing::ValuesIn(truncatedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Scaling up must keep the original value in the top bits, for every 7-bit value and
// every 14-bit data entry value: that is what makes a round trip to MIDI 1.0 lossless.
TEST(MidiToUmpConverter, ScaledValuesKeepTheOriginalInTheirTopBits) {
    // One converter serves the whole test, so the data entry loop below depends on the parameter
    // selection sent before it.
    Recorder recorder;
    MidiToUmpConverter converter(MidiSink::to(recorder));
    for (int v = 0; v < 128; ++v) {
        SCOPED_TRACE(v);
        // Velocity 0 would turn into a Note Off with a zero value, so the note uses 1 there and
        // only the controller covers 0.
        const uint8_t note[3] = {0x90, 60, static_cast<uint8_t>(v == 0 ? 1 : v)};
        const uint8_t cc[3] = {0xB0, 1, static_cast<uint8_t>(v)};
        // Cleared each round, so indices 0 and 1 are this round's note packet and controller
        // packet.
        recorder.packets.clear();
        converter.convert(message_view(note, 3), 0);
        converter.convert(message_view(cc, 3), 0);
        ASSERT_EQ(recorder.packets.size(), 2u);
        // The 16-bit velocity sits in bytes 4 and 5, and shifting right by 9 leaves its top 7
        // bits. For example, 0x8101 (velocity 64) >> 9 is 64.
        const unsigned velocity = (recorder.packets[0][4] << 8) | recorder.packets[0][5];
        // The controller's 32-bit value is bytes 4 to 7, most significant first, and its top 7
        // bits must equal the input. For example, 0x81020400 >> 25 is 64.
        const uint32_t controller = (uint32_t{recorder.packets[1][4]} << 24) |
                                    (uint32_t{recorder.packets[1][5]} << 16) | (uint32_t{recorder.packets[1][6]} << 8) |
                                    recorder.packets[1][7];
        EXPECT_EQ(velocity >> 9, unsigned(v == 0 ? 1 : v));
        EXPECT_EQ(controller >> 25, uint32_t(v));
    }
    // Selects parameter 0/0 on channel 5 through controllers 101 and 100; without a selection,
    // data entry sends nothing.
    const uint8_t select[2][3] = {{0xB5, 101, 0}, {0xB5, 100, 0}};
    for (const auto& m : select) converter.convert(message_view(m, 3), 0);
    uint32_t previous = 0;
    // Each 14-bit value d is sent as its upper 7 bits on controller 6 and its lower 7 bits on
    // controller 38. For example, d = 8193 sends 64 and then 1.
    for (int d = 0; d < 16384; ++d) {
        const uint8_t msb[3] = {0xB5, 6, static_cast<uint8_t>(d >> 7)};
        const uint8_t lsb[3] = {0xB5, 38, static_cast<uint8_t>(d & 0x7F)};
        recorder.packets.clear();
        converter.convert(message_view(msb, 3), 0);
        converter.convert(message_view(lsb, 3), 0);
        // The upper half alone already yields a packet, so each pair yields two, and only the
        // second carries the full 14 bits.
        ASSERT_EQ(recorder.packets.size(), 2u);
        const Bytes& p = recorder.packets[1];
        const uint32_t value = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
        // The top 14 bits of the 32-bit value must equal d, the 14-bit counterpart of the 7-bit
        // checks above.
        ASSERT_EQ(value >> 18, uint32_t(d)) << d;
        // previous carries across rounds, so the second packets must never decrease as d rises.
        ASSERT_GE(value, previous) << d;
        previous = value;
    }
    // After the loop, previous holds the value for d = 16383, which must reach full scale.
    EXPECT_EQ(previous, 0xFFFFFFFFu);
}

// Every data byte value, 0 to 255 (those above 127 are not valid MIDI 1.0 but reach the
// converter all the same), against the single-precision products computed here at run
// time: whatever way the converter gets its values, they are the arithmetic's.
TEST(MidiToUmpConverter, ScalesEveryByteValueByTheSinglePrecisionProducts) {
    Recorder recorder;
    MidiToUmpConverter converter(MidiSink::to(recorder));
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        volatile float byte = static_cast<float>(v);  // keeps the products out of the compiler's hands
        // With v = 1 the product is about 516.02, which truncates to 516 (0x0204), the bytes of
        // NoteOnVelocity1. v = 64 gives 33025 (0x8101), and v = 127 rounds to exactly 65535 in
        // single precision.
        const float velocityProduct = byte * 516.0236206f;
        // Truncates toward zero, then keeps the low 16 bits; only bytes above 127 reach past them.
        // For example, v = 255 gives 131586, which becomes 514.
        const uint16_t velocity = static_cast<uint16_t>(static_cast<uint32_t>(velocityProduct) & 0xFFFFu);
        const float pressureProduct = byte * 8454660.0f;
        // Products at or above 2^30 clamp to 0x3FFFFFFF. For v = 127 the exact product 1073741820
        // rounds to 1073741824 in single precision, so 127 clamps and ends up as 0xFFFFFFFF, as
        // does every v above it.
        uint32_t w = pressureProduct >= 1073741824.0f ? 0x3FFFFFFFu : static_cast<uint32_t>(pressureProduct);
        if (w > 0x3FFFFFFFu) w = 0x3FFFFFFFu;
        // Shifts the 30-bit value up by two and repeats its low two bits in the gap. For example,
        // v = 64 gives w = 0x20408100 and then 0x81020400, and v = 3 gives w = 0x0183060C and then
        // 0x060C1830.
        const uint32_t pressure = (w << 2) | (w & 3u);

        const auto b = static_cast<uint8_t>(v);
        const uint8_t noteOff[3] = {0x83, 60, b};
        const uint8_t polyPressure[3] = {0xA3, 60, b};
        const uint8_t controller[3] = {0xB3, 7, b};
        // Channel pressure has one data byte, so its message is two bytes long.
        const uint8_t channelPressure[2] = {0xD3, b};
        recorder.packets.clear();
        converter.convert(message_view(noteOff, 3), 0);
        converter.convert(message_view(polyPressure, 3), 0);
        converter.convert(message_view(controller, 3), 0);
        converter.convert(message_view(channelPressure, 2), 0);
        // Every byte value, those above 127 included, must give one packet for each of the four
        // messages.
        ASSERT_EQ(recorder.packets.size(), 4u);
        // The Note Off velocity fills only bytes 4 and 5 of the value, hence the shift by 16.
        EXPECT_EQ(recorder.packets[0], channelVoice(0x83, 60, 0, uint32_t{velocity} << 16));
        // Poly pressure, controller and channel pressure share one scaling, so one expected value
        // serves all three.
        EXPECT_EQ(recorder.packets[1], channelVoice(0xA3, 60, 0, pressure));
        EXPECT_EQ(recorder.packets[2], channelVoice(0xB3, 7, 0, pressure));
        EXPECT_EQ(recorder.packets[3], channelVoice(0xD3, 0, 0, pressure));
    }
}

// The sysex message has eight data bytes and spans two packets, both stamped 17. The note and the
// passed-through packet follow, giving four timestamps in all, a negative one included.
TEST(MidiToUmpConverter, PassesTheTimestampUnchangedToEveryPacket) {
    Recorder recorder;
    MidiToUmpConverter converter(MidiSink::to(recorder));
    const uint8_t sysex[] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7};
    const uint8_t note[] = {0x90, 60, 1};
    const uint8_t packet[] = {0x40, 0x90, 60, 0};
    converter.convert(message_view(sysex, sizeof sysex), 17);
    converter.convert(message_view(note, sizeof note), -1);
    converter.convert(message_view(packet, sizeof packet), 123456);
    EXPECT_EQ(recorder.timestamps, (std::vector<int32_t>{17, 17, -1, 123456}));
}

// The converter runs on the audio thread, where nothing may throw: packets made for an
// empty sink are dropped.
TEST(MidiToUmpConverter, EmptySinkDropsPacketsWithoutThrowing) {
    // A default-constructed sink holds no target, as the final check confirms.
    MidiToUmpConverter converter{MidiSink()};
    const uint8_t note[] = {0x90, 60, 1};
    const uint8_t sysex[] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    // noexcept is checked at compile time from the declaration; the call inside it is never run.
    static_assert(noexcept(converter.convert(message_view(note, 3), 0)), "convert never throws");
    converter.convert(message_view(note, 3), 0);
    converter.convert(message_view(sysex, sizeof sysex), 0);
    EXPECT_FALSE(MidiSink());
}

// A negative size with a valid pointer and a null pointer with a positive size must both produce
// no packets and read nothing.
TEST(MidiToUmpConverter, NegativeSizeIsTakenAsEmpty) {
    Recorder recorder;
    MidiToUmpConverter converter(MidiSink::to(recorder));
    const uint8_t note[] = {0x90, 60, 1};
    converter.convert(message_view(note, -3), 0);
    converter.convert(message_view(nullptr, 3), 0);
    EXPECT_TRUE(recorder.packets.empty());
}

// A member function bound as the sink is called on its object, with nothing allocated.
struct PacketCounter {
    // Counts the calls and records the size and timestamp of the last packet.
    void onPacket(message_view packet, int32_t timestamp) {
        ++count;
        lastSize = packet.size();
        lastTimestamp = timestamp;
    }
    int count = 0;
    int32_t lastSize = 0;
    int32_t lastTimestamp = 0;
};

TEST(MidiSink, BindsAMemberFunction) {
    PacketCounter counter;
    // The member function goes in as a template argument and the object as a pointer. counter is
    // declared first, so it outlives the converter.
    MidiToUmpConverter converter(MidiSink::bind<&PacketCounter::onPacket>(&counter));
    const uint8_t note[] = {0x80, 60, 0};
    converter.convert(message_view(note, 3), 9);
    EXPECT_EQ(counter.count, 1);
    // A Note Off becomes one type-4 packet, which is eight bytes long.
    EXPECT_EQ(counter.lastSize, 8);
    EXPECT_EQ(counter.lastTimestamp, 9);
}

}  // namespace
