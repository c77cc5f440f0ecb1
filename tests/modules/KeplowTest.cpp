// Keplow's processor through its built library: key messages from the GUI become a
// note number at once and MIDI 2.0 note packets in the next process call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AllocationCounter.h"
#include "ProcessorHarness.h"

using kvx_test::HostCall;
using kvx_test::ProcessorHarness;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr int32_t midiOut = 0, noteOut = 1;
constexpr int32_t msgKey = 2213;

int32_t key(gmpi::IMpPlugin2* plugin, int32_t note, int32_t pressed, int32_t id = msgKey, int32_t size = 8) {
    int32_t payload[2] = {note, pressed};
    return plugin->guiMessage(id, size, payload);
}

struct Note {
    int32_t position;
    uint8_t status;  // 0x90 or 0x80 (group 0, channel 0)
    uint8_t note;
    bool operator==(const Note& o) const { return position == o.position && status == o.status && note == o.note; }
};
// Every packet on the MIDI output, checked to be a full 8-byte packet with velocity 99.
std::vector<Note> notesSent(const ProcessorHarness& h) {
    std::vector<Note> out;
    for (const auto& c : h.host.valuesFor(midiOut)) {
        EXPECT_EQ(c.bytes.size(), 8u);
        if (c.bytes.size() != 8) continue;
        EXPECT_EQ(Bytes(c.bytes.begin() + 3, c.bytes.end()), (Bytes{0x00, 0xC7, 0x8E, 0x00, 0x00}));
        EXPECT_EQ(c.bytes[0], 0x40);
        out.push_back({c.position, c.bytes[1], c.bytes[2]});
    }
    return out;
}
std::vector<int32_t> notesOut(const ProcessorHarness& h) {
    std::vector<int32_t> out;
    for (const auto& c : h.host.valuesFor(noteOut)) out.push_back(c.asInt());
    return out;
}

class KeplowProcessor : public ::testing::Test {
protected:
    ProcessorHarness h{"Keplow", u"Keplow", {}};
};

TEST_F(KeplowProcessor, PressAndReleaseInOneBlockGoOutOnConsecutiveSamples) {
    EXPECT_EQ(key(h.plugin.get(), 60, 1), 0);
    EXPECT_EQ(key(h.plugin.get(), 60, 0), 0);
    EXPECT_EQ(notesOut(h), std::vector<int32_t>{60});  // at once, before the block
    EXPECT_EQ(h.host.valuesFor(noteOut)[0].position, 0);
    h.run(64);
    EXPECT_EQ(notesSent(h), (std::vector<Note>{{0, 0x90, 60}, {1, 0x80, 60}}));
    h.host.clear();
    h.run(64);
    EXPECT_TRUE(h.host.calls.empty());  // sent once, and it never sleeps again
}

TEST_F(KeplowProcessor, RepeatedPressSendsTheNoteNumberOnceButEveryNoteOn) {
    key(h.plugin.get(), 64, 1);
    key(h.plugin.get(), 64, 1);
    h.run(16);
    EXPECT_EQ(notesOut(h), std::vector<int32_t>{64});
    EXPECT_EQ(notesSent(h), (std::vector<Note>{{0, 0x90, 64}, {1, 0x90, 64}}));
}

TEST_F(KeplowProcessor, ForeignNoteNumbersKeepOnlyTheLowByteInMidi) {
    key(h.plugin.get(), 300, 1);
    key(h.plugin.get(), -1, 0);
    h.run(16);
    EXPECT_EQ(notesOut(h), (std::vector<int32_t>{300, -1}));
    EXPECT_EQ(notesSent(h), (std::vector<Note>{{0, 0x90, 300 & 0xFF}, {1, 0x80, 0xFF}}));
}

TEST_F(KeplowProcessor, OtherMessagesAreIgnoredAndItSleepsUntilAKey) {
    EXPECT_EQ(key(h.plugin.get(), 60, 1, msgKey + 1), 0);
    EXPECT_EQ(key(h.plugin.get(), 60, 1, msgKey, 4), 0);
    EXPECT_EQ(h.plugin->guiMessage(msgKey, 8, nullptr), 0);
    h.run(64);
    EXPECT_TRUE(h.host.valuesFor(midiOut).empty());
    EXPECT_TRUE(h.host.valuesFor(noteOut).empty());
    EXPECT_EQ(h.host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
}

// More messages than samples: each call sends one per sample and keeps the rest, in
// order, for the next call; nothing is sent twice and nothing is lost.
TEST_F(KeplowProcessor, MessagesBeyondTheBlockWaitForTheNextCall) {
    for (int32_t note = 60; note < 65; ++note) key(h.plugin.get(), note, 1);
    std::vector<std::vector<Note>> perBlock;
    for (int block = 0; block < 4; ++block) {
        h.host.clear();
        h.run(2);
        perBlock.push_back(notesSent(h));
    }
    EXPECT_EQ(perBlock, (std::vector<std::vector<Note>>{
                            {{0, 0x90, 60}, {1, 0x90, 61}}, {{0, 0x90, 62}, {1, 0x90, 63}}, {{0, 0x90, 64}}, {}}));
}

// The queue has a fixed size, so guiMessage never allocates; when it is crowded, note-ons
// are refused first so the releases still get through.
TEST_F(KeplowProcessor, CrowdedQueueRefusesNoteOnsBeforeNoteOffs) {
    int64_t allocations = 0;
    {
        kvx_test::AllocationScope scope;
        for (int32_t i = 0; i < 100; ++i) key(h.plugin.get(), 60, 1);
        for (int32_t i = 0; i < 100; ++i) key(h.plugin.get(), 60, 0);
        allocations = scope.count();
    }
    if (kvx_test::allocationCountingAvailable()) {
        EXPECT_EQ(allocations, 0);
    }
    h.host.clear();
    h.run(256);
    int ons = 0, offs = 0;
    for (const Note& n : notesSent(h)) (n.status == 0x90 ? ons : offs)++;
    EXPECT_EQ(ons, 48);
    EXPECT_EQ(offs, 16);
    // Once drained, the queue takes messages again.
    h.host.clear();
    key(h.plugin.get(), 61, 1);
    h.run(16);
    EXPECT_EQ(notesSent(h), (std::vector<Note>{{0, 0x90, 61}}));
}

}  // namespace
