#include "MidiFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "Subprocess.h"

using kvxhost::media::MidiFileEvent;
using kvxhost::media::readMidiFile;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    const auto size = static_cast<uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes header(uint8_t format, uint8_t tracks, uint16_t division) {
    return chunk("MThd", {0, format, 0, tracks, static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Format 1 at 96 pulses per quarter note. A pulse lasts 500000/96 us until pulse 192
// (120 bpm), then 250000/96 us (240 bpm), whichever track the event is in.
const Bytes tempoTrack = {
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 0: tempo 500000 us per quarter note
    0x00, 0xFF, 0x03, 0x01, 'T',               // 0: track name, a meta event: left out
    0x60, 0x90, 0x3C, 0x64,                    // 96 = 0.5 s: note on
    0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // 192 = 1 s: tempo 250000 us per quarter note
    0x60, 0x80, 0x3C, 0x40,                    // 288 = 1 s + 96 x 250000/96 us = 1.25 s: note off
    0x00, 0xFF, 0x2F, 0x00,                    // end of track
};
const Bytes secondTrack = {
    0x30, 0x91, 0x40, 0x5A,                          // 48 = 0.25 s: note on
    0x00, 0x41, 0x5B,                                // 48: running status
    0x81, 0x10, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7,  // +144 = 192 = 1 s: system exclusive
    0x0D, 0xB1, 0x07, 0x64,                          // +13 = 205 = 1 s + 13/384 s: controller
    0x00, 0x0A, 0x40,                                // 205: running status
    0x53, 0xC1, 0x05,                                // +83 = 288 = 1.25 s: program change
    0x00, 0xFF, 0x2F, 0x00,                          // end of track
};
const Bytes twoTracks = join({header(1, 2, 96), chunk("MTrk", tempoTrack), chunk("MTrk", secondTrack)});

struct Expected {
    int64_t milliseconds;  // -1: the controller, whose time is not a whole millisecond
    Bytes bytes;
    int track;
};

// In file order at each time, the first track's messages before the second's.
const std::vector<Expected> twoTracksEvents = {
    {250, {0x91, 0x40, 0x5A}, 2},  {250, {0x91, 0x41, 0x5B}, 2},
    {500, {0x90, 0x3C, 0x64}, 1},  {1000, {0xF0, 0x7E, 0x7F, 0x09, 0xF7}, 2},
    {-1, {0xB1, 0x07, 0x64}, 2},   {-1, {0xB1, 0x0A, 0x40}, 2},
    {1250, {0x80, 0x3C, 0x40}, 1}, {1250, {0xC1, 0x05}, 2},
};

}  // namespace

TEST(ReadMidiFile, TimesEveryTrackThroughTheTempoMap) {
    kvx_test::ScratchFolder dir;
    const std::string path = dir.write("song.mid", twoTracks);
    struct Case {
        double rate;
        int64_t controllerSample;  // (1 + 13/384 s) x rate, rounded to nearest
        int32_t track;
    };
    for (const Case& c : {Case{48000, 49625, 0}, Case{44100, 45593, 0}, Case{44100, 45593, 1}, Case{44100, 45593, 2}}) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", track " + std::to_string(c.track));
        std::vector<MidiFileEvent> expected;
        for (const Expected& e : twoTracksEvents) {
            if (c.track != 0 && e.track != c.track) continue;
            const int64_t sample =
                e.milliseconds < 0 ? c.controllerSample : e.milliseconds * static_cast<int64_t>(c.rate) / 1000;
            expected.push_back({sample, e.bytes});
        }
        const std::vector<MidiFileEvent> events = readMidiFile(path, c.rate, c.track);
        ASSERT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].sample, expected[i].sample) << "event " << i;
            EXPECT_EQ(events[i].bytes, expected[i].bytes) << "event " << i;
        }
    }
}

// Valid files of the kinds MIDI file libraries choke on: F7 events, a track without its
// end event, a chunk of an unknown kind.
TEST(ReadMidiFile, JoinsSplitSystemExclusiveAndReadsEscapes) {
    kvx_test::ScratchFolder dir;
    const Bytes track = {
        0x00, 0xF0, 0x03, 0x43, 0x12, 0x00,  // 0: first packet of a system exclusive message
        0x60, 0xF7, 0x03, 0x01, 0x02, 0xF7,  // 96 = 0.5 s: its last packet; the message is whole here
        0x00, 0xF7, 0x01, 0xF8,              // 96: an escaped timing clock, not passed on
        0x60, 0xF7, 0x03, 0x92, 0x30, 0x40,  // 192 = 1 s: an escaped note on
        0x60, 0x82, 0x30, 0x00,              // 288 = 1.5 s: note off; the track has no end event
    };
    // A chunk of an unknown kind comes first; readers skip it. No tempo: 120 bpm.
    const std::string path =
        dir.write("odd.mid", join({header(0, 1, 96), chunk("XTRA", {1, 2, 3}), chunk("MTrk", track)}));

    testing::internal::CaptureStderr();
    const std::vector<MidiFileEvent> events = readMidiFile(path, 1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].sample, 500);
    EXPECT_EQ(events[0].bytes, (Bytes{0xF0, 0x43, 0x12, 0x00, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(events[1].sample, 1000);
    EXPECT_EQ(events[1].bytes, (Bytes{0x92, 0x30, 0x40}));
    EXPECT_EQ(events[2].sample, 1500);
    EXPECT_EQ(events[2].bytes, (Bytes{0x82, 0x30, 0x00}));
}

// A tempo change counts wherever it is (format 1 files usually keep them in the first
// track, but need not); at one pulse the later track's change wins. Times past 2^32
// samples do not wrap.
TEST(ReadMidiFile, TimesThroughTempoChangesInAnyTrackAndFarIntoTheFile) {
    kvx_test::ScratchFolder dir;
    const Bytes notes = {0x60, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};  // at 96 and 192
    const Bytes faster = {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};       // 250000 us from 0
    const Bytes fasterFrom48 = {0x30, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes slow = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500000 us from 0
    Bytes slowThenNotes = slow;
    slowThenNotes.insert(slowThenNotes.end(), notes.begin(), notes.end());
    struct Case {
        const char* name;
        Bytes file;
        double rate;
        std::vector<int64_t> samples;
    };
    const std::vector<Case> cases = {
        {"tempo in the second track",
         join({header(1, 2, 96), chunk("MTrk", notes), chunk("MTrk", fasterFrom48)}),
         1000,
         {375, 625}},  // 48 pulses at 120 bpm, 48 at 240: 0.25 + 0.125 s
        {"tempo in the second track, before a later track's notes",
         join({header(1, 3, 96), chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00}), chunk("MTrk", faster), chunk("MTrk", notes)}),
         1000,
         {250, 500}},
        {"tempo at one pulse in two tracks",
         join({header(1, 2, 96), chunk("MTrk", slowThenNotes), chunk("MTrk", faster)}),
         1000,
         {250, 500}},
        {"2^28 pulses in",
         join({header(0, 1, 96), chunk("MTrk", {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00})}),
         48000,
         {67108863750}},  // 268435455 pulses x 500000/96 us = 1398101.328125 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MidiFileEvent> events = readMidiFile(dir.write("tempo.mid", c.file), c.rate);
        std::vector<int64_t> samples;
        for (const MidiFileEvent& e : events) samples.push_back(e.sample);
        EXPECT_EQ(samples, c.samples);
    }
}

// A MIDI file library took five minutes over a million events, deleting them one by one
// from the front of an array; reading must stay linear in the file's size.
TEST(ReadMidiFile, ReadsAMillionEventsInLinearTime) {
    kvx_test::ScratchFolder dir;
    const int eventsPerTrack = 500000;
    Bytes track;
    for (int i = 0; i < eventsPerTrack; ++i) {
        const auto note = static_cast<uint8_t>(i % 128);
        track.insert(track.end(), {0x01, static_cast<uint8_t>(i % 2 == 0 ? 0x90 : 0x80), note, 0x40});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    const std::string path =
        dir.write("million.mid", join({header(1, 2, 960), chunk("MTrk", track), chunk("MTrk", track)}));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<MidiFileEvent> events = readMidiFile(path, 48000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(events.size(), 2u * eventsPerTrack);
    EXPECT_EQ(events.back().sample, std::llround(eventsPerTrack * 500000.0 / 960 * 48000 / 1e6));
    // About 0.1 s here, 2 s under the address sanitizer; quadratic time took 300 s. The
    // bound is generous for a loaded machine.
    EXPECT_LT(seconds, 30.0);
}

TEST(ReadMidiFile, NamesTheFileAndWhatIsWrong) {
    kvx_test::ScratchFolder dir;
    const auto oneTrack = [](const Bytes& body) { return join({header(0, 1, 96), chunk("MTrk", body)}); };
    struct Case {
        const char* name;
        Bytes bytes;  // empty: the file is not written
        const char* says;
        int32_t track = 0;
    };
    const std::vector<Case> cases = {
        {"missing.mid", {}, "No such file or directory"},
        {"riff.mid", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a MIDI file"},
        {"header-cut.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "truncated"},
        {"track-cut.mid", Bytes(twoTracks.begin(), twoTracks.end() - 10), "truncated: track 2 declares"},
        {"event-cut.mid", oneTrack({0x00, 0x90, 0x3C}), "truncated"},
        {"missing-track.mid", join({header(1, 3, 96), chunk("MTrk", tempoTrack), chunk("MTrk", secondTrack)}),
         "the header declares 3 tracks, the file holds 2"},
        {"format2.mid", join({header(2, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00})}), "format 2"},
        {"smpte.mid", join({header(0, 1, 0xE728), chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00})}), "SMPTE"},
        {"no-status.mid", oneTrack({0x00, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}), "without a status byte"},
        {"open-sysex.mid", oneTrack({0x00, 0xF0, 0x02, 0x43, 0x12, 0x00, 0xFF, 0x2F, 0x00}), "no closing F7"},
        {"short-tempo.mid", oneTrack({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x00, 0xFF, 0x2F, 0x00}), "tempo event"},
        {"track-3.mid", twoTracks, "no track 3; the file has 2 tracks", 3},
        {"track-minus-1.mid", twoTracks, "no track -1; the file has 2 tracks", -1},
        {"tempo-0.mid", oneTrack({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00}), "a tempo of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.bytes.empty() ? dir.file(c.name) : dir.write(c.name, c.bytes);
        testing::internal::CaptureStderr();
        const std::string message = kvx_test::messageOf([&] { readMidiFile(path, 48000, c.track); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}
