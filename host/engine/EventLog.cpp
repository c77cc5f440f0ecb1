/*
 * Formats pin values as JSON or CSV text and queues one entry per logged event until it can be
 * written in order. begin() counts the event and starts the JSON line, the event method adds its
 * members, and end() files the line with any track lines under the current sample and turn.
 * flushBefore() sorts the queue when needed and writes every entry before a sample to the log and
 * track files. In keepWhole mode each flush also pushes the files out and records where all of
 * them end, so finish() can cut them back to that point after a failed write; commit() then puts
 * the files in place together.
 */
#include "EventLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "Text.h"

namespace kvxhost::engine {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Two uppercase digits per byte, separated by spaces: {0x90, 0x3C} gives "90 3C"; a size of zero
// or less gives an empty string.
std::string hexBytes(const void* data, int32_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < size; ++i) {
        if (i > 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string jsonValue(gmpi::PinDatatype type, const void* data, int32_t size) {
    // A negative size, or bytes promised but no pointer, answers null before anything is read; a
    // size of zero with a null pointer goes on to the per-type checks.
    if (size < 0 || (size > 0 && data == nullptr)) return "null";
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (type) {
        case gmpi::DATATYPE_BOOL: {
            if (size == 0) return "null";
            bool b = bytes[0] != 0;
            // A four-byte bool is true when any of its bytes is nonzero; any other size looks at
            // the first byte only.
            if (size == 4) {
                int32_t i;
                std::memcpy(&i, bytes, 4);
                b = i != 0;
            }
            return b ? "true" : "false";
        }
        case gmpi::DATATYPE_INT: {
            // An int of the wrong size cannot be read as a number, so it is shown as quoted
            // hexadecimal bytes.
            if (size != 4) return jsonString(hexBytes(data, size));
            int32_t i;
            std::memcpy(&i, bytes, 4);
            return std::to_string(i);
        }
        case gmpi::DATATYPE_FLOAT:
        case gmpi::DATATYPE_AUDIO: {
            if (size != 4) return jsonString(hexBytes(data, size));
            float f;
            std::memcpy(&f, bytes, 4);
            // JSON has no literal for these, so they become the quoted words nan, inf or -inf.
            if (!std::isfinite(f)) return jsonString(std::isnan(f) ? "nan" : (f > 0 ? "inf" : "-inf"));
            char text[32];
            // Nine significant digits are enough for any float to read back exactly: 0.1f prints
            // as 0.100000001.
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
            return text;
        }
        case gmpi::DATATYPE_TEXT: {
            // Text is UTF-16 code units, size / 2 of them, so an odd trailing byte is dropped: a
            // size of 5 gives 2 units.
            std::u16string t(static_cast<size_t>(size / 2), u'\0');
            if (!t.empty()) std::memcpy(t.data(), bytes, t.size() * 2);  // an empty text may have no bytes at all
            return jsonString(toUtf8(t));
        }
        case gmpi::DATATYPE_MIDI: return jsonString(hexBytes(data, size));
    }
    return "null";
}

std::string csvValue(gmpi::PinDatatype type, const void* data, int32_t size) {
    const std::string json = jsonValue(type, data, size);
    // A bool field is 1 or 0, and empty when the value could not be read.
    if (type == gmpi::DATATYPE_BOOL) return json == "true" ? "1" : json == "false" ? "0" : "";
    // Numbers pass through as JSON wrote them, and null becomes an empty field.
    if (json.empty() || json[0] != '"') return json == "null" ? "" : json;
    // A JSON text becomes a CSV field: the text itself, quoted, inner quotes doubled.
    std::string text;
    // The text is decoded again from the bytes rather than unescaped from the JSON, so the field
    // holds the raw characters, newlines included.
    if (type == gmpi::DATATYPE_TEXT) {
        std::u16string t(static_cast<size_t>(size / 2), u'\0');
        if (!t.empty()) std::memcpy(t.data(), data, t.size() * 2);
        text = toUtf8(t);
    } else {
        // Strips the outer quotes; these words and hexadecimal digits contain no quotes or
        // escapes.
        text = json.substr(1, json.size() - 2);  // hexadecimal bytes, or nan and inf
    }
    std::string field = "\"";
    for (const char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
}

EventLog::File EventLog::open(const std::string& path, const char* what) {
    File file;
    file.output = std::make_unique<media::OutputFile>(path);
    // The stream writes to the temporary path; the file reaches its real path only through
    // OutputFile's commit.
    file.stream = std::fopen(file.output->temporaryPath().c_str(), "wb");
    if (file.stream == nullptr)
        throw std::runtime_error(path + ": cannot write the " + what + ": " + std::strerror(errno));
    // Buffered in 64 KiB blocks, so small lines do not each cost a write.
    std::setvbuf(file.stream, nullptr, _IOFBF, 1 << 16);
    return file;
}

EventLog::EventLog(const std::string& path) : log_(open(path, "event log")) {}

EventLog::~EventLog() {
    if (log_.stream != nullptr) std::fclose(log_.stream);
    for (auto& track : tracks_)
        if (track->file.stream != nullptr) std::fclose(track->file.stream);
}

void EventLog::addTrack(const std::string& path, const std::string& pin, gmpi::PinDatatype type) {
    auto track = std::make_unique<TrackFile>();
    track->pin = pin;
    track->type = type;
    // A name ending in .csv chooses CSV; every other name is written as JSON lines.
    track->csv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
    track->file = open(path, "track");
    if (track->csv) write(track->file, "sample,value\n");
    // A pin maps to indices into tracks_, so several tracks can follow one pin.
    tracksOfPin_[pin].push_back(tracks_.size());
    tracks_.push_back(std::move(track));
}

const std::string& EventLog::path() const {
    // A static empty string keeps the returned reference valid for a log made without a file.
    static const std::string none;
    return log_.output ? log_.output->path() : none;
}

std::vector<EventLog::Track> EventLog::tracks() const {
    std::vector<Track> out;
    for (const auto& track : tracks_) out.push_back({track->file.output->path(), track->values});
    return out;
}

void EventLog::write(File& file, const std::string& text) {
    if (file.stream != nullptr) std::fwrite(text.data(), 1, text.size(), file.stream);
}

// Counts are kept even without a log file; the JSON head is only built when there is a stream.
void EventLog::begin(int64_t sample, const char* event) {
    ++total_;
    ++counts_[event];
    sample_ = sample;
    line_.clear();
    if (log_.stream == nullptr) return;
    char head[96];
    std::snprintf(head, sizeof head, "{\"sample\":%lld,\"event\":\"%s\"", static_cast<long long>(sample), event);
    line_ = head;
}

void EventLog::end(std::vector<std::pair<size_t, std::string>> trackLines) {
    // With no log file and no track lines nothing is stored, so a counting log keeps no entries.
    if (log_.stream == nullptr && trackLines.empty()) return;
    if (log_.stream != nullptr) line_ += "}\n";
    // An entry earlier than the last one in sample or turn marks the queue unsorted, so flushLines
    // sorts it once rather than end() inserting each entry in place: a pulse's end logged for
    // sample 200, then a value for 150.
    if (!pending_.empty() &&
        (sample_ < pending_.back().sample || (sample_ == pending_.back().sample && turn_ < pending_.back().turn)))
        sorted_ = false;
    pending_.push_back({sample_, turn_, std::move(line_), std::move(trackLines)});
    line_.clear();
}

void EventLog::value(int64_t sample, const char* event, const std::string& pin, gmpi::PinDatatype type,
                     const void* data, int32_t size, int32_t voice) {
    // The listener hears every value on the logging thread, whether or not it is ever written.
    if (listener_) listener_(pin, type, data, size);
    begin(sample, event);
    if (log_.stream != nullptr) {
        line_ += ",\"pin\":" + jsonString(pin) + (type == gmpi::DATATYPE_MIDI ? ",\"bytes\":" : ",\"value\":") +
                 jsonValue(type, data, size);
        if (voice != 0) line_ += ",\"voice\":" + std::to_string(voice);
    }
    std::vector<std::pair<size_t, std::string>> trackLines;
    // Only event "value" feeds tracks; "set" and "gui" values of the same pin do not.
    if (!tracksOfPin_.empty() && std::strcmp(event, "value") == 0) {
        const auto found = tracksOfPin_.find(pin);
        if (found != tracksOfPin_.end()) {
            for (const size_t track : found->second) {
                const TrackFile& t = *tracks_[track];
                const std::string at = std::to_string(sample);
                trackLines.emplace_back(track, t.csv ? at + "," + csvValue(t.type, data, size) + "\n"
                                                     : "{\"sample\":" + at +
                                                           ",\"value\":" + jsonValue(t.type, data, size) + "}\n");
            }
        }
    }
    end(std::move(trackLines));
}

void EventLog::streaming(int64_t sample, const std::string& pin, bool streaming) {
    begin(sample, "streaming");
    if (log_.stream != nullptr)
        line_ += ",\"pin\":" + jsonString(pin) + ",\"streaming\":" + (streaming ? "true" : "false");
    end();
}

void EventLog::message(int64_t sample, const std::string& from, const std::string& to, int32_t id, const void* data,
                       int32_t size, bool delivered) {
    begin(sample, "message");
    if (log_.stream != nullptr) {
        line_ += ",\"from\":" + jsonString(from) + ",\"to\":" + jsonString(to) + ",\"id\":" + std::to_string(id) +
                 ",\"bytes\":" + jsonString(hexBytes(data, size < 0 ? 0 : size));
        if (!delivered) line_ += ",\"delivered\":false";
    }
    end();
}

void EventLog::module(int64_t sample, const char* event, const std::string& name) {
    begin(sample, event);
    if (log_.stream != nullptr) line_ += ",\"module\":" + jsonString(name);
    end();
}

void EventLog::parameter(int64_t sample, const std::string& name, gmpi::PinDatatype type, const void* data,
                         int32_t size, const std::string* from) {
    begin(sample, "parameter");
    if (log_.stream != nullptr) {
        line_ += ",\"parameter\":" + jsonString(name) + ",\"value\":" + jsonValue(type, data, size);
        if (from != nullptr) line_ += ",\"from\":" + jsonString(*from);
    }
    end();
}

void EventLog::panel(int64_t sample, const char* event, const std::string& fields) {
    begin(sample, event);
    if (log_.stream != nullptr) line_ += fields;
    end();
}

std::vector<EventLog::File*> EventLog::files() {
    std::vector<File*> all;
    if (log_.output) all.push_back(&log_);
    for (auto& track : tracks_) all.push_back(&track->file);
    return all;
}

void EventLog::stopAt(int64_t sample) {
    // What comes before `sample` is written first; setting stopped_ then drops the rest and
    // everything logged later.
    flushBefore(sample);
    stopped_ = true;
    pending_.clear();
}

void EventLog::flushBefore(int64_t sample) {
    // Once stopped, end() still queues entries, but each flush throws them away.
    if (stopped_) {
        pending_.clear();
        return;
    }
    flushLines(sample);
    // The whole mark only moves forward: a flush for an earlier sample leaves it where it was.
    if (keepWhole_ && sample > wholeBefore_) noteWhole(sample);
}

// Every line before `sample` is written: out to the files at once, and where they end
// noted, unless a file refuses them.
void EventLog::noteWhole(int64_t sample) {
    std::vector<long> at;
    for (File* file : files()) {
        if (file->stream == nullptr) continue;
        // fflush pushes out the buffer and ferror catches any earlier fwrite that failed; the
        // marks from the last good check stay as they were.
        if (std::fflush(file->stream) != 0 || std::ferror(file->stream) != 0) {
            failure_ = file->output->path() + ": cannot write the file: " + std::strerror(errno);
            stopped_ = true;
            pending_.clear();
            return;
        }
        at.push_back(std::ftell(file->stream));
    }
    // Marks are set only after every file has flushed cleanly, so all files share one whole point.
    size_t k = 0;
    for (File* file : files())
        if (file->stream != nullptr) file->whole = at[k++];
    wholeBefore_ = sample;
}

void EventLog::flushLines(int64_t sample) {
    if (pending_.empty() || pending_.front().sample >= sample) return;
    if (!sorted_) {
        // A stable sort keeps the logged order among entries with the same sample and turn.
        std::stable_sort(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
            return a.sample < b.sample || (a.sample == b.sample && a.turn < b.turn);
        });
        sorted_ = true;
    }
    size_t written = 0;
    for (; written < pending_.size() && pending_[written].sample < sample; ++written) {
        Entry& e = pending_[written];
        if (!e.line.empty()) write(log_, e.line);
        for (const auto& [index, line] : e.tracks) {
            TrackFile& track = *tracks_[index];
            write(track.file, line);
            ++track.values;
        }
    }
    // Written entries leave the front of the queue; later ones wait for the next flush.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
}

std::vector<media::OutputFile*> EventLog::finish() {
    // INT64_MAX writes out everything, and in keepWhole mode also checks and marks the files one
    // last time.
    flushBefore(INT64_MAX);
    std::vector<media::OutputFile*> outputs;
    for (File* file : files()) {
        if (file->stream != nullptr) {
            const bool failed = std::ferror(file->stream) != 0;
            const int closed = std::fclose(file->stream);
            file->stream = nullptr;
            // After a keepWhole failure each file is cut to its last whole point, dropping any
            // partial line, and the failure is reported through failure() instead of thrown.
            if (keepWhole_ && !failure_.empty()) {
                // Back to the last point where every file was whole.
                if (::truncate(file->output->temporaryPath().c_str(), file->whole) != 0)
                    throw std::runtime_error(
                        file->output->path() +
                        ": cannot cut the file to what was written whole: " + std::strerror(errno));
            } else if (failed || closed != 0) {
                throw std::runtime_error(file->output->path() + ": writing the file failed");
            }
        }
        file->output->finish();
        outputs.push_back(file->output.get());
    }
    return outputs;
}

// Closes every file, then puts them all in place together.
void EventLog::commit() { media::OutputFile::commitTogether(finish()); }

}  // namespace kvxhost::engine
