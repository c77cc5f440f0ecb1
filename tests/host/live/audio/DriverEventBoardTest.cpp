/*
 * Tests the status board through which an audio driver reports changes to its host, and the config
 * check applied before a driver opens. reset sets the sample rate and period that later notes are
 * compared against. The note calls record what happened, and poll hands each change over once,
 * with its value and a message naming the server. endsRun sorts event kinds into those the run
 * survives and those that end it. checkConfig reports a bad config by throwing AudioDriverError
 * with a message.
 */
#include "DriverEventBoard.h"

#include <gtest/gtest.h>

#include <string>

#include "AudioDriver.h"

namespace {

using namespace kvxhost::live::audio;

// Shows each event as "kind:value " with the kind as a number, so a failed count prints what poll
// actually returned.
std::string kinds(const std::vector<DriverEvent>& events) {
    std::string text;
    for (const auto& e : events) text += std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.value) + " ";
    return text;
}

// Each change is reported once, with its value and in words, at the next poll.
TEST(DriverEventBoard, ReportsEachChangeOnceInWords) {
    DriverEventBoard board("the test server");
    board.reset(48000, 256);
    EXPECT_TRUE(board.poll().empty());
    // Both notes repeat the values given to reset, so neither counts as a change.
    board.noteSampleRate(48000);  // what it already was
    board.notePeriod(256);
    EXPECT_TRUE(board.poll().empty());

    board.noteSampleRate(44100);
    board.notePeriod(512);
    board.noteXrun();
    // Two xruns noted before one poll come out as a single event with value 2.
    board.noteXrun();
    board.noteMidiDropped(5);
    board.noteFinished();
    auto events = board.poll();
    ASSERT_EQ(events.size(), 5u) << kinds(events);
    EXPECT_EQ(events[0].kind, DriverEventKind::sampleRateChanged);
    EXPECT_EQ(events[0].value, 44100);
    EXPECT_EQ(events[0].message, "the test server changed its sample rate from 48000 Hz to 44100 Hz");
    EXPECT_EQ(events[1].kind, DriverEventKind::periodChanged);
    EXPECT_EQ(events[1].message, "the test server changed its period from 256 to 512 frames");
    EXPECT_EQ(events[2].kind, DriverEventKind::xrun);
    EXPECT_EQ(events[2].value, 2);
    EXPECT_EQ(events[3].kind, DriverEventKind::midiDropped);
    EXPECT_EQ(events[3].value, 5);
    EXPECT_EQ(events[4].kind, DriverEventKind::finished);
    EXPECT_TRUE(board.poll().empty());

    // After a poll, the xrun event counts only what came since (1), while xruns() keeps the
    // running total: 2 + 1 = 3.
    board.noteXrun();  // only the new ones
    events = board.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, 1);
    EXPECT_EQ(events[0].message, "1 xrun (the test server had to play a period late or lose it)");
    EXPECT_EQ(board.xruns(), 3);
}

TEST(DriverEventBoard, KeepsTheFirstReasonTheServerWentAway) {
    DriverEventBoard board("the test server");
    board.reset(48000, 256);
    EXPECT_FALSE(board.gone());
    board.noteGone("killed");
    // Only the first reason is kept; this one changes neither the event nor its message.
    board.noteGone("a later reason");
    EXPECT_TRUE(board.gone());
    auto events = board.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DriverEventKind::serverGone);
    EXPECT_EQ(events[0].message, "the test server went away (killed)");
    EXPECT_TRUE(board.poll().empty());

    // A reason longer than the board's room is cut, not written past it; none is fine too.
    board.reset(48000, 256);
    // A 1000-character reason comes out as its first 255 characters.
    board.noteGone(std::string(1000, 'x').c_str());
    events = board.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "the test server went away (" + std::string(255, 'x') + ")");
    // reset clears the gone state, so another serverGone can be reported.
    board.reset(48000, 256);
    // With no reason, the message has no parentheses at all.
    board.noteGone(nullptr);
    EXPECT_EQ(board.poll().at(0).message, "the test server went away");
}

TEST(DriverEvent, OnlyXrunsAndDroppedMidiLetTheRunGoOn) {
    // Of the six kinds, only xrun and midiDropped return false.
    EXPECT_FALSE(endsRun(DriverEventKind::xrun));
    EXPECT_FALSE(endsRun(DriverEventKind::midiDropped));
    EXPECT_TRUE(endsRun(DriverEventKind::serverGone));
    EXPECT_TRUE(endsRun(DriverEventKind::finished));
    EXPECT_TRUE(endsRun(DriverEventKind::sampleRateChanged));
    EXPECT_TRUE(endsRun(DriverEventKind::periodChanged));
}

// A named one-step change to a valid config, and the message checkConfig should then give.
struct ConfigCase {
    const char* name;
    void (*change)(AudioDriverConfig&);
    const char* message;  // empty: accepted
};

TEST(AudioDriverConfig, RefusesWhatNoDriverCouldOpen) {
    // clang-format off
    const ConfigCase cases[] = {
        {"Plain", [](AudioDriverConfig&) {}, ""},
        {"NoPorts", [](AudioDriverConfig& c) { c.audioInputs.clear(); c.audioOutputs.clear(); c.midiInputs.clear(); }, ""},
        {"NoClientName", [](AudioDriverConfig& c) { c.clientName.clear(); }, "the audio client needs a name"},
        {"EmptyPortName", [](AudioDriverConfig& c) { c.audioOutputs[1].clear(); }, "audio output port 2 has no name"},
        {"SameNameTwice", [](AudioDriverConfig& c) { c.audioOutputs[1] = "out_1"; },
         "two ports are named \"out_1\"; each port needs a name of its own"},
        {"SameNameAcrossKinds", [](AudioDriverConfig& c) { c.midiInputs[0] = "in"; },
         "two ports are named \"in\"; each port needs a name of its own"},
        {"ZeroRate", [](AudioDriverConfig& c) { c.sampleRate = 0; }, "sample rate 0 Hz is out of range (1 to 768000)"},
        {"ZeroPeriod", [](AudioDriverConfig& c) { c.periodFrames = 0; }, "period of 0 frames is out of range (1 to 8192)"},
        {"HugePeriod", [](AudioDriverConfig& c) { c.periodFrames = 8193; }, "period of 8193 frames is out of range (1 to 8192)"},
        {"NegativeMidiRoom", [](AudioDriverConfig& c) { c.midiEventCapacity = -1; },
         "room for -1 MIDI messages a period is out of range (0 to 65536)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same four uniquely named ports and applies only its own
        // change. The EmptyPortName case empties index 1, which the message calls port 2.
        AudioDriverConfig config;
        config.audioInputs = {"in"};
        config.audioOutputs = {"out_1", "out_2"};
        config.midiInputs = {"midi"};
        c.change(config);
        std::string message;
        try {
            checkConfig(config);
        } catch (const AudioDriverError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
