#include "MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "RegularFile.h"

// The format is read here rather than through a MIDI file library: the one Debian has for
// C and C++ aborted the process on valid files, lost events when the tempo changed
// outside the first track, and took time quadratic in a track's length. Reading it is
// one pass over the bytes, merging the tracks by time and timing them through the tempo
// map are one pass over the events, so the whole read is linear in the file's size (the
// merge adds a factor of log(tracks)).

namespace kvxhost::media {

namespace {

class MidiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TempoChange {
    int64_t pulse = 0;
    int64_t microsecondsPerQuarter = 0;
};

// A track's messages in file order, each with its time in pulses in `sample` until the
// tempo map turns it into samples.
using TrackEvents = std::vector<MidiFileEvent>;

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

int dataBytesOf(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool isCompleteSysex(const uint8_t* bytes, size_t size) {
    if (size < 2 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7) return false;
    for (size_t i = 1; i + 1 < size; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

bool isChannelMessage(const uint8_t* bytes, size_t size) {
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    if (size != static_cast<size_t>(1 + dataBytesOf(bytes[0]))) return false;
    for (size_t i = 1; i < size; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// Reads one MTrk chunk's events, checking every length against the chunk. `what`
// arguments are only turned into text when something is wrong.
class TrackReader {
public:
    TrackReader(const uint8_t* data, size_t size, int32_t number) : data_(data), size_(size), number_(number) {}

    // Messages go to `events` when given (the track is wanted), tempo changes always to
    // `tempo`.
    void read(TrackEvents* events, std::vector<TempoChange>& tempo) {
        int64_t pulse = 0;
        uint8_t runningStatus = 0;
        std::vector<uint8_t> pendingSysex;  // a system exclusive message split into packets
        while (position_ < size_) {
            pulse += readVariableLength("a delta time");
            if (pulse > INT32_MAX) fail("the track is longer than 2^31 pulses");
            const uint8_t first = byte("an event");
            if (first == 0xFF) {
                ++position_;
                const uint8_t type = byte("the meta event's type");
                ++position_;
                const auto [body, length] = readBlock("the meta event");
                if (type == 0x2F) break;  // end of track: what follows is not part of it
                if (type == 0x51) {
                    if (length != 3) fail("a tempo event of " + std::to_string(length) + " bytes, expected 3");
                    const int64_t value = (int64_t{body[0]} << 16) | (int64_t{body[1]} << 8) | body[2];
                    if (value == 0) fail("a tempo of 0 microseconds per quarter note");
                    tempo.push_back({pulse, value});
                }
            } else if (first == 0xF0) {
                ++position_;
                if (!pendingSysex.empty())
                    fail("a system exclusive message starts before the previous one ended with F7");
                const auto [body, length] = readBlock("the system exclusive message");
                pendingSysex.push_back(0xF0);
                pendingSysex.insert(pendingSysex.end(), body, body + length);
                if (pendingSysex.back() == 0xF7) keepSysex(events, pulse, pendingSysex);
            } else if (first == 0xF7) {
                ++position_;
                const auto [body, length] = readBlock("the F7 event");
                if (!pendingSysex.empty()) {
                    // A continuation packet: the message is whole, and sent, with its last packet.
                    pendingSysex.insert(pendingSysex.end(), body, body + length);
                    if (pendingSysex.back() == 0xF7) keepSysex(events, pulse, pendingSysex);
                } else if (events != nullptr && (isCompleteSysex(body, length) || isChannelMessage(body, length))) {
                    events->push_back({pulse, std::vector<uint8_t>(body, body + length)});
                }
                // Other escapes carry system common or real-time bytes, which are not passed on.
            } else if (first > 0xF0) {
                fail("status byte " + hexByte(first) + " cannot start an event in a file (only F0, F7 and FF can)");
            } else {
                if (first >= 0x80) {
                    runningStatus = first;
                    ++position_;
                } else if (runningStatus == 0) {
                    fail("data byte " + hexByte(first) + " without a status byte before it");
                }
                const int dataBytes = dataBytesOf(runningStatus);
                uint8_t message[3] = {runningStatus, 0, 0};
                for (int i = 1; i <= dataBytes; ++i) {
                    if (position_ >= size_)
                        fail("truncated: the track ends inside the " + hexByte(runningStatus) + " message");
                    message[i] = data_[position_];
                    if (message[i] >= 0x80) {
                        fail("the " + hexByte(runningStatus) + " message lacks a data byte (found " +
                             hexByte(message[i]) + ")");
                    }
                    ++position_;
                }
                if (events != nullptr)
                    events->push_back({pulse, std::vector<uint8_t>(message, message + 1 + dataBytes)});
            }
        }
        if (!pendingSysex.empty()) fail("the track ends inside a system exclusive message (no closing F7)");
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw MidiError("track " + std::to_string(number_) + ", byte " + std::to_string(position_) + ": " + what);
    }

    uint8_t byte(const char* what) const {
        if (position_ >= size_) fail(std::string("truncated: the track ends where ") + what + " was expected");
        return data_[position_];
    }

    int64_t readVariableLength(const char* what) {
        int64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte(what);
            ++position_;
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail(std::string(what) + " longer than four bytes");
    }

    // A length-prefixed block: where it starts in the track, and its length.
    std::pair<const uint8_t*, size_t> readBlock(const char* what) {
        if (position_ >= size_)
            fail(std::string("truncated: the track ends where the length of ") + what + " was expected");
        const int64_t length = readVariableLength("the length of a block");
        if (length > static_cast<int64_t>(size_ - position_)) {
            fail(std::string("truncated: ") + what + " declares " + std::to_string(length) +
                 " bytes, the track holds " + std::to_string(size_ - position_) + " more");
        }
        const uint8_t* start = data_ + position_;
        position_ += static_cast<size_t>(length);
        return {start, static_cast<size_t>(length)};
    }

    void keepSysex(TrackEvents* events, int64_t pulse, std::vector<uint8_t>& message) const {
        if (!isCompleteSysex(message.data(), message.size()))
            fail("a system exclusive message holds a status byte inside it");
        if (events != nullptr) events->push_back({pulse, message});
        message.clear();
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    int32_t number_;
};

uint32_t bigEndian(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

struct ParsedFile {
    int32_t division = 0;  // pulses per quarter note
    int32_t trackCount = 0;
    std::vector<TrackEvents> tracks;  // the wanted tracks, in file order
    std::vector<TempoChange> tempo;   // from every track, ordered by pulse
};

ParsedFile parse(const uint8_t* bytes, size_t size, int32_t track) {
    if (size < 4 || std::memcmp(bytes, "MThd", 4) != 0) {
        throw MidiError("not a MIDI file (expected it to start with 'MThd')");
    }
    if (size < 14) throw MidiError("truncated: the header chunk is incomplete");
    const uint32_t headerLength = bigEndian(&bytes[4], 4);
    const uint32_t format = bigEndian(&bytes[8], 2);
    const uint32_t declaredTracks = bigEndian(&bytes[10], 2);
    const uint32_t division = bigEndian(&bytes[12], 2);
    if (headerLength < 6) throw MidiError("a header chunk of " + std::to_string(headerLength) + " bytes, expected 6");
    if (format == 2) throw MidiError("format 2 (independent sequences) is not supported; expected format 0 or 1");
    if (format > 2) throw MidiError("unknown format " + std::to_string(format) + "; expected format 0 or 1");
    if (division & 0x8000) {
        throw MidiError("SMPTE time division is not supported; expected pulses per quarter note");
    }
    if (division == 0) throw MidiError("a time division of 0 pulses per quarter note");
    if (declaredTracks == 0) throw MidiError("the header declares no track");

    ParsedFile file;
    file.division = static_cast<int32_t>(division);
    size_t position = 8 + static_cast<size_t>(headerLength);
    while (static_cast<uint32_t>(file.trackCount) < declaredTracks) {
        const size_t left = position <= size ? size - position : 0;
        if (left < 8) {
            throw MidiError("truncated: the header declares " + std::to_string(declaredTracks) +
                            " tracks, the file holds " + std::to_string(file.trackCount));
        }
        const uint32_t length = bigEndian(&bytes[position + 4], 4);
        const bool isTrack = std::memcmp(&bytes[position], "MTrk", 4) == 0;
        if (length > left - 8) {
            throw MidiError(
                "truncated: " + (isTrack ? "track " + std::to_string(file.trackCount + 1) : std::string("a chunk")) +
                " declares " + std::to_string(length) + " bytes, the file holds " + std::to_string(left - 8) + " more");
        }
        // Chunks of other kinds are for other programs: skipped, as the format asks.
        if (isTrack) {
            const int32_t number = ++file.trackCount;
            const bool wanted = track == 0 || track == number;
            if (wanted) file.tracks.emplace_back();
            TrackReader(&bytes[position + 8], length, number).read(wanted ? &file.tracks.back() : nullptr, file.tempo);
        }
        position += 8 + static_cast<size_t>(length);
    }
    // Each track's changes are in time order; at one pulse the earlier track's come first.
    std::stable_sort(file.tempo.begin(), file.tempo.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.pulse < b.pulse; });
    return file;
}

// The tracks' events in one list by time; at one time, in track order and then file
// order. A heap of the tracks' next events: each event is moved once.
std::vector<MidiFileEvent> mergeTracks(std::vector<TrackEvents>& tracks) {
    if (tracks.size() == 1) return std::move(tracks.front());
    size_t total = 0;
    for (const TrackEvents& t : tracks) total += t.size();
    std::vector<MidiFileEvent> merged;
    merged.reserve(total);
    std::vector<size_t> next(tracks.size(), 0);
    std::vector<size_t> heap;  // track indexes, the one whose next event comes first on top
    const auto later = [&](size_t a, size_t b) {
        const int64_t pa = tracks[a][next[a]].sample, pb = tracks[b][next[b]].sample;
        return pa != pb ? pa > pb : a > b;
    };
    for (size_t t = 0; t < tracks.size(); ++t)
        if (!tracks[t].empty()) heap.push_back(t);
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const size_t t = heap.back();
        merged.push_back(std::move(tracks[t][next[t]++]));
        if (next[t] < tracks[t].size()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    return merged;
}

// Pulses to samples through the tempo map (120 bpm until the first change). The time
// since the last change is exact in microseconds times pulses-per-quarter, so long files
// do not drift; rounding happens once, to the nearest sample.
void timeEvents(std::vector<MidiFileEvent>& events, const ParsedFile& file, double sampleRate) {
    const long double unitsPerSecond = 1e6L * file.division;
    size_t nextTempo = 0;
    int64_t tempoPulse = 0;
    int64_t tempoUnits = 0;  // time at tempoPulse, in microseconds x division
    int64_t microsecondsPerQuarter = 500000;
    for (MidiFileEvent& event : events) {
        const int64_t pulse = event.sample;
        while (nextTempo < file.tempo.size() && file.tempo[nextTempo].pulse <= pulse) {
            const TempoChange& change = file.tempo[nextTempo++];
            tempoUnits += (change.pulse - tempoPulse) * microsecondsPerQuarter;
            tempoPulse = change.pulse;
            microsecondsPerQuarter = change.microsecondsPerQuarter;
        }
        const int64_t units = tempoUnits + (pulse - tempoPulse) * microsecondsPerQuarter;
        event.sample = std::llround(static_cast<long double>(units) / unitsPerSecond * sampleRate);
    }
}

}  // namespace

std::vector<MidiFileEvent> parseMidiFile(const uint8_t* bytes, size_t size, double sampleRate, int32_t track) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
        throw std::invalid_argument("cannot time MIDI events at a sample rate of " + std::to_string(sampleRate));
    }
    ParsedFile file = parse(bytes, size, track);
    if (track < 0 || track > file.trackCount) {
        throw std::runtime_error("no track " + std::to_string(track) + "; the file has " +
                                 std::to_string(file.trackCount) + (file.trackCount == 1 ? " track" : " tracks") +
                                 " (0 reads them all)");
    }
    std::vector<MidiFileEvent> events = mergeTracks(file.tracks);
    timeEvents(events, file, sampleRate);
    return events;
}

std::vector<MidiFileEvent> readMidiFile(const std::string& path, double sampleRate, int32_t track) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
        throw std::invalid_argument(path + ": cannot time MIDI events at a sample rate of " +
                                    std::to_string(sampleRate));
    }
    const std::vector<uint8_t> bytes = readRegularFile(path, "MIDI file");
    try {
        return parseMidiFile(bytes.data(), bytes.size(), sampleRate, track);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace kvxhost::media
