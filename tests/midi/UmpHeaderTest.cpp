/*
 * Checks decodeHeader on hand-written packets, each case naming the message type, group, channel
 * and opcode it should yield. Only an eight-byte type-4 packet gets all four fields: 0x93 gives
 * opcode 9 and channel 3. Every other packet, a type-4 packet of four or sixteen bytes included,
 * yields type 255 with channel and opcode 0, while its group still comes from the low nibble of
 * the first byte; an empty packet gives group 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UmpHeader.h"

using gmpi::midi::decodeHeader;
using gmpi::midi::message_view;

namespace {

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> packet;
    int type, group, channel, opcode;
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, DecodesOnlyWellFormedType4Packets) {
    const HeaderCase& c = GetParam();
    const auto h = decodeHeader(message_view(c.packet.data(), static_cast<int32_t>(c.packet.size())));
    EXPECT_EQ(h.messageType, c.type);
    EXPECT_EQ(h.group, c.group);
    EXPECT_EQ(h.channel, c.channel);
    EXPECT_EQ(h.opcode, c.opcode);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, Header,
    ::testing::Values(HeaderCase{"NoteOn", {0x40, 0x93, 0x3C, 0, 0xFF, 0xFF, 0, 0}, 4, 0, 3, 9},
                      HeaderCase{"NoteOffGroup11Channel15", {0x4B, 0x8F, 0x3C, 0, 0, 0, 0, 0}, 4, 11, 15, 8},
                      HeaderCase{"Type2EightBytes", {0x20, 0x90, 0x3C, 0x40, 0, 0, 0, 0}, 255, 0, 0, 0},
                      HeaderCase{"Type4FourBytes", {0x40, 0x90, 0x3C, 0x40}, 255, 0, 0, 0},
                      HeaderCase{"Type4SixteenBytes", std::vector<uint8_t>(16, 0x41), 255, 1, 0, 0},
                      HeaderCase{"Type2FourBytes", {0x22, 0x90, 0x3C, 0x40}, 255, 2, 0, 0},
                      HeaderCase{"Sysex7", {0x30, 0x06, 1, 2, 3, 4, 5, 6}, 255, 0, 0, 0},
                      HeaderCase{"OneByte", {0x40}, 255, 0, 0, 0}, HeaderCase{"Empty", {}, 255, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
