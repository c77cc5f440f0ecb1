#include "MidiFile.h"

#include <fcntl.h>
#include <glib.h>
#include <smf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

// libsmf parses a file with assert()s and gives up on whole tracks with only a logged
// warning: a file it does not expect (a track without its end event, an F7 escape, a
// split system exclusive message, a chunk of another kind) aborts the process or loses
// events silently. So the file is checked and read here first, and libsmf gets a
// rebuilt file holding only what it handles well (channel messages with their status
// byte, complete system exclusive messages, tempo changes, end of track); it merges the
// tracks and turns pulses into seconds through the tempo map.

namespace kvxhost::media {

namespace {

class MidiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An event kept for libsmf, at an absolute time in pulses.
struct TrackEvent {
    int64_t pulse = 0;
    bool tempo = false;          // bytes are the three tempo bytes
    std::vector<uint8_t> bytes;  // otherwise one complete MIDI message
};

struct Track {
    std::vector<TrackEvent> events;
    int64_t endPulse = 0;
};

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

int dataBytesOf(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool isCompleteSysex(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2 || bytes.front() != 0xF0 || bytes.back() != 0xF7) return false;
    for (size_t i = 1; i + 1 < bytes.size(); ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

bool isChannelMessage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    if (bytes.size() != static_cast<size_t>(1 + dataBytesOf(bytes[0]))) return false;
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// Reads one MTrk chunk's events, checking every length against the chunk.
class TrackReader {
public:
    TrackReader(const uint8_t* data, size_t size, int32_t number) : data_(data), size_(size), number_(number) {}

    Track read() {
        Track track;
        int64_t pulse = 0;
        uint8_t runningStatus = 0;
        std::vector<uint8_t> pendingSysex;  // a system exclusive message split into packets
        while (position_ < size_) {
            pulse += readVariableLength("a delta time");
            if (pulse > INT_MAX) fail("the track is longer than 2^31 pulses");
            const uint8_t first = byte("an event");
            if (first == 0xFF) {
                ++position_;
                const uint8_t type = byte("the meta event's type");
                ++position_;
                const std::vector<uint8_t> body = readBlock("the meta event");
                if (type == 0x2F) break;  // end of track: what follows is not part of it
                if (type == 0x51) {
                    if (body.size() != 3) fail("a tempo event of " + std::to_string(body.size()) + " bytes, expected 3");
                    track.events.push_back({pulse, true, body});
                }
            } else if (first == 0xF0) {
                ++position_;
                if (!pendingSysex.empty()) fail("a system exclusive message starts before the previous one ended with F7");
                std::vector<uint8_t> message{0xF0};
                const std::vector<uint8_t> body = readBlock("the system exclusive message");
                message.insert(message.end(), body.begin(), body.end());
                if (!message.empty() && message.back() == 0xF7) {
                    keepSysex(track, pulse, message);
                } else {
                    pendingSysex = std::move(message);
                }
            } else if (first == 0xF7) {
                ++position_;
                const std::vector<uint8_t> body = readBlock("the F7 event");
                if (!pendingSysex.empty()) {
                    // A continuation packet: the message is whole, and sent, with its last packet.
                    pendingSysex.insert(pendingSysex.end(), body.begin(), body.end());
                    if (pendingSysex.back() == 0xF7) {
                        keepSysex(track, pulse, pendingSysex);
                        pendingSysex.clear();
                    }
                } else if (isCompleteSysex(body) || isChannelMessage(body)) {
                    track.events.push_back({pulse, false, body});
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
                std::vector<uint8_t> message{runningStatus};
                for (int i = 0; i < dataBytesOf(runningStatus); ++i) {
                    const uint8_t value = byte("a data byte of the " + hexByte(runningStatus) + " message");
                    if (value >= 0x80) {
                        fail("the " + hexByte(runningStatus) + " message lacks a data byte (found " + hexByte(value) + ")");
                    }
                    message.push_back(value);
                    ++position_;
                }
                track.events.push_back({pulse, false, std::move(message)});
            }
        }
        if (!pendingSysex.empty()) fail("the track ends inside a system exclusive message (no closing F7)");
        track.endPulse = pulse;
        return track;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw MidiError("track " + std::to_string(number_) + ", byte " + std::to_string(position_) + ": " + what);
    }

    uint8_t byte(const std::string& what) const {
        if (position_ >= size_) fail("truncated: the track ends where " + what + " was expected");
        return data_[position_];
    }

    int64_t readVariableLength(const std::string& what) {
        int64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte(what);
            ++position_;
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail(what + " longer than four bytes");
    }

    std::vector<uint8_t> readBlock(const std::string& what) {
        const int64_t length = readVariableLength("the length of " + what);
        if (length > static_cast<int64_t>(size_ - position_)) {
            fail("truncated: " + what + " declares " + std::to_string(length) + " bytes, the track holds " +
                 std::to_string(size_ - position_) + " more");
        }
        std::vector<uint8_t> block(data_ + position_, data_ + position_ + length);
        position_ += static_cast<size_t>(length);
        return block;
    }

    void keepSysex(Track& track, int64_t pulse, const std::vector<uint8_t>& message) const {
        if (!isCompleteSysex(message)) fail("a system exclusive message holds a status byte inside it");
        track.events.push_back({pulse, false, message});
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

std::vector<uint8_t> readWholeFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        throw std::runtime_error(path + ": cannot open the MIDI file: " + std::strerror(error));
    }
    std::vector<uint8_t> bytes;
    struct stat status {};
    int error = 0;
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        throw std::runtime_error(path + ": expected a MIDI file, found a folder");
    }
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(descriptor);
    if (error != 0) throw std::runtime_error(path + ": cannot read the MIDI file: " + std::strerror(error));
    return bytes;
}

struct ParsedFile {
    int32_t division = 0;
    std::vector<Track> tracks;
};

ParsedFile parse(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
        throw MidiError("not a MIDI file (expected it to start with 'MThd')");
    }
    if (bytes.size() < 14) throw MidiError("truncated: the header chunk is incomplete");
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
    while (file.tracks.size() < declaredTracks) {
        const size_t left = position <= bytes.size() ? bytes.size() - position : 0;
        if (left < 8) {
            throw MidiError("truncated: the header declares " + std::to_string(declaredTracks) +
                            " tracks, the file holds " + std::to_string(file.tracks.size()));
        }
        const uint32_t length = bigEndian(&bytes[position + 4], 4);
        const bool isTrack = std::memcmp(&bytes[position], "MTrk", 4) == 0;
        if (length > left - 8) {
            throw MidiError("truncated: " +
                            (isTrack ? "track " + std::to_string(file.tracks.size() + 1) : std::string("a chunk")) +
                            " declares " + std::to_string(length) + " bytes, the file holds " +
                            std::to_string(left - 8) + " more");
        }
        // Chunks of other kinds are for other programs: skipped, as the format asks.
        if (isTrack) {
            const auto number = static_cast<int32_t>(file.tracks.size() + 1);
            file.tracks.push_back(TrackReader(&bytes[position + 8], length, number).read());
        }
        position += 8 + static_cast<size_t>(length);
    }
    return file;
}

void appendVariableLength(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A plain format 1 file that libsmf reads without complaint: every event has its status
// byte, only tempo and end-of-track meta events, one end of track at each track's end.
std::vector<uint8_t> rebuild(const ParsedFile& file) {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    appendBigEndian(out, 6, 4);
    appendBigEndian(out, 1, 2);
    appendBigEndian(out, static_cast<uint32_t>(file.tracks.size()), 2);
    appendBigEndian(out, static_cast<uint32_t>(file.division), 2);
    for (const Track& track : file.tracks) {
        std::vector<uint8_t> body;
        int64_t previous = 0;
        for (const TrackEvent& event : track.events) {
            appendVariableLength(body, static_cast<uint32_t>(event.pulse - previous));
            previous = event.pulse;
            if (event.tempo) {
                body.insert(body.end(), {0xFF, 0x51, 0x03});
            } else if (event.bytes[0] == 0xF0) {
                body.push_back(0xF0);
                appendVariableLength(body, static_cast<uint32_t>(event.bytes.size() - 1));
                body.insert(body.end(), event.bytes.begin() + 1, event.bytes.end());
                continue;
            }
            body.insert(body.end(), event.bytes.begin(), event.bytes.end());
        }
        appendVariableLength(body, static_cast<uint32_t>(track.endPulse - previous));
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        appendBigEndian(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// libsmf reports through glib's log; its first message on this thread becomes the error,
// and nothing reaches stderr.
thread_local std::string* libsmfMessage = nullptr;

void captureLibsmfLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (libsmfMessage != nullptr && libsmfMessage->empty() && message != nullptr) *libsmfMessage = message;
}

struct LibsmfLogCapture {
    LibsmfLogCapture() {
        static std::once_flag installed;
        std::call_once(installed, [] {
            g_log_set_handler("libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                              captureLibsmfLog, nullptr);
        });
        libsmfMessage = &message;
    }
    ~LibsmfLogCapture() { libsmfMessage = nullptr; }
    LibsmfLogCapture(const LibsmfLogCapture&) = delete;
    LibsmfLogCapture& operator=(const LibsmfLogCapture&) = delete;
    std::string message;
};

}  // namespace

std::vector<MidiFileEvent> readMidiFile(const std::string& path, double sampleRate, int32_t track) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
        throw std::invalid_argument(path + ": cannot time MIDI events at a sample rate of " + std::to_string(sampleRate));
    }
    const std::vector<uint8_t> bytes = readWholeFile(path);
    ParsedFile file;
    try {
        file = parse(bytes);
    } catch (const MidiError& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    const auto trackCount = static_cast<int32_t>(file.tracks.size());
    if (track < 0 || track > trackCount) {
        throw std::runtime_error(path + ": no track " + std::to_string(track) + "; the file has " +
                                 std::to_string(trackCount) + (trackCount == 1 ? " track" : " tracks") +
                                 " (0 reads them all)");
    }

    const std::vector<uint8_t> clean = rebuild(file);
    LibsmfLogCapture log;
    smf_t* smf = smf_load_from_memory(clean.data(), static_cast<int>(clean.size()));
    struct Deleter {
        smf_t* smf;
        ~Deleter() {
            if (smf != nullptr) smf_delete(smf);
        }
    } deleter{smf};
    if (smf == nullptr || !log.message.empty()) {
        throw std::runtime_error(path + ": libsmf cannot read it (" +
                                 (log.message.empty() ? std::string("no reason given") : log.message) + ")");
    }

    std::vector<MidiFileEvent> events;
    while (smf_event_t* event = smf_get_next_event(smf)) {
        if (event->midi_buffer_length <= 0 || smf_event_is_metadata(event)) continue;
        if (track != 0 && event->track_number != track) continue;
        MidiFileEvent out;
        out.sample = std::llround(event->time_seconds * sampleRate);
        out.bytes.assign(event->midi_buffer, event->midi_buffer + event->midi_buffer_length);
        events.push_back(std::move(out));
    }
    return events;
}

}  // namespace kvxhost::media
