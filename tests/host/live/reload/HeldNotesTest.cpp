// The notes a processor's MIDI output leaves playing, in each form a processor sends them,
// and the Note Off a host sends for each when it takes the processor away.
#include <gtest/gtest.h>

#include <vector>

#include "HeldNotes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first test feeds each case's messages to HeldNotes through hear, then gathers what release
// hands its callback and compares that with the Note Offs the case expects. It also checks that
// nothing is held afterwards. The second test sends more distinct Note Ons than HeldNotes can
// hold, then checks that held stops at capacity while overflowed counts the rest.
TEST(HeldNotes, EndsEachNoteLeftPlayingInTheFormThatStartedIt) {
    struct Case {
        const char* what;
        std::vector<Bytes> sent;
        std::vector<Bytes> ended;
    };
    const Case cases[] = {
        {"MIDI 1.0", {{0x91, 60, 100}}, {{0x81, 60, 0}}},
        {"MIDI 1.0 ended by a Note Off", {{0x91, 60, 100}, {0x81, 60, 64}}, {}},
        {"MIDI 1.0 ended by a velocity of 0", {{0x90, 61, 100}, {0x90, 61, 0}}, {}},
        {"a note started twice is held once", {{0x90, 62, 100}, {0x90, 62, 90}}, {{0x80, 62, 0}}},
        {"channels and notes apart",
         {{0x90, 60, 1}, {0x91, 60, 1}, {0x90, 64, 1}, {0x91, 60, 0}},
         {{0x80, 60, 0}, {0x80, 64, 0}}},
        {"UMP MIDI 1.0 channel voice", {{0x23, 0x92, 70, 99}}, {{0x23, 0x82, 70, 0}}},
        {"UMP MIDI 2.0 channel voice", {{0x45, 0x93, 72, 0, 0xff, 0xff, 0, 0}}, {{0x45, 0x83, 72, 0, 0, 0, 0, 0}}},
        {"a MIDI 2.0 Note On of velocity 0 still sounds",
         {{0x40, 0x90, 73, 0, 0, 0, 0, 0}},
         {{0x40, 0x80, 73, 0, 0, 0, 0, 0}}},
        {"UMP ended", {{0x40, 0x90, 74, 0, 0x80, 0, 0, 0}, {0x40, 0x80, 74, 0, 0, 0, 0, 0}}, {}},
        {"the same note in two forms is two notes",
         {{0x90, 60, 1}, {0x20, 0x90, 60, 1}},
         {{0x80, 60, 0}, {0x20, 0x80, 60, 0}}},
        {"not notes", {{0xB0, 7, 100}, {0xF0, 0x7E, 0xF7}, {0x90, 60}, {0x40, 0x90, 60, 0}, {0x30, 0x90, 60, 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh HeldNotes for each case, so no note held by one case shows up in the next.
        kvxhost::engine::HeldNotes notes;
        for (const Bytes& b : c.sent) notes.hear(b.data(), static_cast<int32_t>(b.size()));
        std::vector<Bytes> ended;
        // Each message release gives the callback is copied into a vector, so the whole list can
        // be compared with the case's bytes.
        notes.release([&](const uint8_t* data, int32_t size) { ended.emplace_back(data, data + size); });
        EXPECT_EQ(ended, c.ended);
        // Release empties what is held, even in the cases that end with nothing to send.
        EXPECT_EQ(notes.held(), 0u);
    }
}

TEST(HeldNotes, CountsWhatItHasNoRoomFor) {
    kvxhost::engine::HeldNotes notes;
    // Two channels by 100 notes gives 200 distinct notes, so the checks below hold only while
    // capacity is under 200.
    for (uint8_t channel = 0; channel < 2; ++channel)
        for (uint8_t note = 0; note < 100; ++note) {
            // The channel goes in the status byte's low four bits: channel 1 gives 0x91.
            const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), note, 1};
            notes.hear(on, 3);
        }
    EXPECT_EQ(notes.held(), kvxhost::engine::HeldNotes::capacity);
    EXPECT_EQ(notes.overflowed(), 200 - static_cast<int64_t>(kvxhost::engine::HeldNotes::capacity));
    notes.hear(nullptr, 3);  // nothing to read: nothing happens
    EXPECT_EQ(notes.held(), kvxhost::engine::HeldNotes::capacity);
}

}  // namespace
