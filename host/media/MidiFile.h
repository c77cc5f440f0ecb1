// Standard MIDI Files as timed MIDI 1.0 messages, read in time linear in the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvxhost::media {

struct MidiFileEvent {
    int64_t sample = 0;          // time from the start, at the requested sample rate
    std::vector<uint8_t> bytes;  // one complete MIDI 1.0 message (status byte first)
};

// The channel and system exclusive messages of a file (meta events left out), ordered by
// time; messages at one time come in track order, then in their order in the track.
// track: 1-based track number, or 0 for every track.
// Format 0 and 1 files with pulses-per-quarter-note timing are read; format 2 and SMPTE
// timing are refused. A system exclusive message split into F0 and F7 packets comes
// whole (F0 ... F7) at the time of its last packet; an F7 escape holding one channel or
// system exclusive message is passed on, other escapes (system common, real-time) are not.
// Tempo changes count from wherever they are, in any track. Times are rounded to the
// nearest sample. The path must name a regular file (see RegularFile).
// Throws std::runtime_error naming the file and what failed (std::invalid_argument for a
// sample rate that is not positive).
std::vector<MidiFileEvent> readMidiFile(const std::string& path, double sampleRate, int32_t track = 0);

// The same from the file's bytes in memory; messages do not start with a path.
std::vector<MidiFileEvent> parseMidiFile(const uint8_t* bytes, size_t size, double sampleRate, int32_t track = 0);

}  // namespace kvxhost::media
