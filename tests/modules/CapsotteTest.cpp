// Capsotte through its built library: MIDI in, filtered MIDI 2.0 packets, gate and
// velocity out, and the learn messages it exchanges with its GUI.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "InterfaceIds.h"
#include "ProcessorHarness.h"

using kvx_test::HostCall;
using kvx_test::ProcessorHarness;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr int32_t midiIn = 0, midiOut = 1, noteIn = 2, noteOut = 3, gate = 4, velocity = 5;
constexpr int32_t msgLearnMode = 22322, msgLearnEnded = 22323, msgLearnedNote = 22324;

struct Sent {
    int32_t position;
    Bytes bytes;
    bool operator==(const Sent& o) const { return position == o.position && bytes == o.bytes; }
};
std::vector<Sent> sentOn(const ProcessorHarness& h, int32_t pin) {
    std::vector<Sent> out;
    for (const auto& c : h.host.valuesFor(pin)) out.push_back({c.position, c.bytes});
    return out;
}
struct Message {
    int32_t id;
    int32_t value;
    bool operator==(const Message& o) const { return id == o.id && value == o.value; }
};
std::vector<Message> guiMessages(const ProcessorHarness& h) {
    std::vector<Message> out;
    for (const auto& c : h.host.callsOf(HostCall::GUI_MESSAGE)) {
        EXPECT_EQ(c.bytes.size(), 4u);
        out.push_back({c.pin, c.asInt()});
    }
    return out;
}
int32_t sendInt(gmpi::IMpPlugin2* plugin, int32_t id, int32_t value, int32_t size = 4) {
    return plugin->guiMessage(id, size, &value);
}

class CapsotteProcessor : public ::testing::Test {
protected:
    ProcessorHarness h{"Capsotte", u"CapsotteX", {velocity}};
    void setNote(int32_t note) {
        h.events.value(0, noteIn, note);
        h.run(16);
        h.host.clear();
    }
};

TEST_F(CapsotteProcessor, MatchingNoteOnPassesAsPacketRaisesGateAndSetsVelocity) {
    setNote(60);
    h.events.midi(10, midiIn, {0x90, 0x3C, 0x40}).midi(20, midiIn, {0xB0, 0x07, 0x10});
    h.run(64);
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{10, {0x40, 0x90, 0x3C, 0x00, 0x81, 0x01, 0x00, 0x00}}}));
    // The pulse lasts until the sub-block ends at the next event.
    EXPECT_EQ(sentOn(h, gate), (std::vector<Sent>{{10, {1}}, {20, {0}}}));
    const float level = 33025.0f / 65535.0f;
    EXPECT_EQ(h.buffer(velocity)[9], 0.0f);
    for (int i = 10; i < 64; ++i) ASSERT_NEAR(h.buffer(velocity)[i], level, 1e-6f) << i;
    EXPECT_TRUE(h.guardsIntact());

    // Without a later event the pulse ends at the end of the block; the level stays.
    h.host.clear();
    h.events.midi(5, midiIn, {0x90, 0x3C, 0x7F});
    h.run(32);
    EXPECT_EQ(sentOn(h, gate), (std::vector<Sent>{{5, {1}}, {32, {0}}}));
    EXPECT_NEAR(h.buffer(velocity)[31], 1.0f, 1e-6f);
    h.run(32);
    EXPECT_NEAR(h.buffer(velocity)[0], 1.0f, 1e-6f);
}

TEST_F(CapsotteProcessor, OtherNotesChangeNoOutputButStopSleepingForGood) {
    setNote(60);
    h.run(64);
    EXPECT_EQ(h.host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);  // idle before any note
    h.host.clear();
    h.fill(velocity, 7.0f);
    h.events.midi(3, midiIn, {0x90, 0x3D, 0x40}).midi(4, midiIn, {0x80, 0x3D, 0x40});
    h.run(64);
    h.run(64);
    EXPECT_TRUE(sentOn(h, midiOut).empty());
    EXPECT_TRUE(sentOn(h, gate).empty());
    EXPECT_TRUE(h.host.callsOf(HostCall::REQUEST_SLEEP).empty());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffer(velocity)[i], 0.0f) << i;  // level written, still 0
}

TEST_F(CapsotteProcessor, MatchingNoteOffPassesWithItsVelocity) {
    setNote(64);
    h.events.midi(2, midiIn, {0x80, 0x40, 0x7F}).midi(3, midiIn, {0x90, 0x40, 0x00}).midi(4, midiIn, {0x80, 0x41, 0x7F});
    h.run(16);
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{2, {0x40, 0x80, 0x40, 0, 0xFF, 0xFF, 0, 0}},
                                                     {3, {0x40, 0x80, 0x40, 0, 0x00, 0x00, 0, 0}}}));
    EXPECT_TRUE(sentOn(h, gate).empty());
}

TEST_F(CapsotteProcessor, PacketsFromAnotherModulePassOnGroupZeroChannelZero) {
    setNote(60);
    // A MIDI 2.0 Note On on group 2, channel 5, as another processor would send it.
    h.events.midi(1, midiIn, {0x42, 0x95, 0x3C, 0x00, 0xC7, 0x8E, 0x00, 0x00});
    h.events.midi(2, midiIn, {0x20, 0x90, 0x3C, 0x40});  // a MIDI 1.0 packet: not type 4, ignored
    h.run(16);
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{1, {0x40, 0x90, 0x3C, 0, 0xC7, 0x8E, 0, 0}}}));
    EXPECT_NEAR(h.buffer(velocity)[1], 51086.0f / 65535.0f, 1e-6f);
}

TEST_F(CapsotteProcessor, TruncatedAndForeignMessagesAreIgnored) {
    setNote(60);
    h.events.midi(0, midiIn, {0x90, 0x3C}).midi(1, midiIn, {0x90}).midi(2, midiIn, {0xF8}).midi(3, midiIn, {});
    h.events.midi(4, midiIn, {0xF0, 1, 2, 3, 0xF7});
    h.run(16);
    EXPECT_TRUE(sentOn(h, midiOut).empty());
    EXPECT_TRUE(sentOn(h, gate).empty());
}

TEST_F(CapsotteProcessor, NoteInputIsCopiedToNoteOutputUnlessZero) {
    h.events.value(0, noteIn, int32_t(60));
    h.run(16);
    h.events.value(3, noteIn, int32_t(60)).value(5, noteIn, int32_t(0));
    h.run(16);
    EXPECT_EQ(sentOn(h, noteOut), (std::vector<Sent>{{0, {60, 0, 0, 0}}}));
    // Note 0 is still the note that passes.
    h.events.midi(1, midiIn, {0x90, 0x00, 0x40});
    h.run(16);
    EXPECT_EQ(sentOn(h, midiOut).size(), 1u);
}

TEST_F(CapsotteProcessor, LearnModeReportsTheNextNoteOffOnce) {
    setNote(60);
    EXPECT_EQ(sendInt(h.plugin.get(), msgLearnMode, 1), 1);
    h.events.midi(4, midiIn, {0x90, 0x3E, 0x40}).midi(6, midiIn, {0x80, 0x3E, 0x40}).midi(8, midiIn, {0x80, 0x3F, 0x40});
    h.run(16);
    EXPECT_EQ(guiMessages(h), (std::vector<Message>{{msgLearnEnded, 0}, {msgLearnedNote, 62}}));
    EXPECT_TRUE(sentOn(h, midiOut).empty());  // 62 is not the note set on pin 2
}

TEST_F(CapsotteProcessor, LearnMessageWithAnotherSizeOrIdIsNotTaken) {
    setNote(60);
    EXPECT_EQ(sendInt(h.plugin.get(), msgLearnMode, 1, 2), 0);
    EXPECT_EQ(sendInt(h.plugin.get(), msgLearnMode + 1, 1), 0);
    EXPECT_EQ(h.plugin->guiMessage(msgLearnMode, 4, nullptr), 0);
    h.events.midi(6, midiIn, {0x80, 0x3E, 0x40});
    h.run(16);
    EXPECT_TRUE(guiMessages(h).empty());

    // The primary face reaches the same handler.
    gmpi_sdk::RefPtr<gmpi::IMpPlugin> primary;
    ASSERT_EQ(h.plugin->queryInterface(gmpi::MP_IID_PLUGIN, primary.put()), gmpi::RESULT_OK);
    int32_t on = 5;
    EXPECT_EQ(primary->guiMessage(msgLearnMode, 4, &on), 1);
    h.events.midi(6, midiIn, {0x80, 0x3E, 0x40});
    h.run(16);
    EXPECT_EQ(guiMessages(h), (std::vector<Message>{{msgLearnEnded, 0}, {msgLearnedNote, 62}}));
}

}  // namespace
