/*
 * Writes everything that crosses the host as one JSON object per line and keeps counts per event
 * name. jsonString, hexBytes and jsonValue turn names, bytes and pin values into JSON text. Each
 * writer method calls begin, which opens the object with the sample and event, then adds its own
 * fields, then calls end, which closes the line. A log made without a path only counts. With a
 * path it writes to the OutputFile's temporary path, and commit checks the stream, closes it and
 * hands the file to OutputFile::commit.
 */
#include "EventLog.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Text.h"

namespace kvxhost::run {

// Escapes quote, backslash and the five control characters JSON requires, and passes every byte of
// 0x80 and above through unchanged, so UTF-8 text stays as it is.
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

// Uppercase pairs separated by single spaces; for example bytes 0x90 0x3C give "90 3C". A size of
// 0 or less gives an empty string.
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
    // A negative size, or bytes promised with no buffer, gives JSON null rather than a read.
    if (size < 0 || (size > 0 && data == nullptr)) return "null";
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (type) {
        case gmpi::DATATYPE_BOOL: {
            if (size == 0) return "null";
            bool b = bytes[0] != 0;
            // A 4-byte bool is read as a whole int32, so 0x00000100 is true even though its first
            // byte is 0. Any other size is judged by its first byte.
            if (size == 4) {
                int32_t i;
                std::memcpy(&i, bytes, 4);
                b = i != 0;
            }
            return b ? "true" : "false";
        }
        case gmpi::DATATYPE_INT: {
            // An integer of unexpected size is shown as its raw bytes in a string instead of being
            // read at the wrong width.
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
            // JSON has no NaN or infinity, so these become the strings "nan", "inf" or "-inf".
            if (!std::isfinite(f)) return jsonString(std::isnan(f) ? "nan" : (f > 0 ? "inf" : "-inf"));
            char text[32];
            // %.9g gives enough digits for a float to read back exactly; for example 0.1f prints
            // as 0.100000001.
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
            return text;
        }
        case gmpi::DATATYPE_TEXT: {
            // Text arrives as UTF-16 code units, so size/2 units are copied; an odd trailing byte
            // is dropped.
            std::u16string t(static_cast<size_t>(size / 2), u'\0');
            std::memcpy(t.data(), bytes, t.size() * 2);
            return jsonString(toUtf8(t));
        }
        case gmpi::DATATYPE_MIDI: return jsonString(hexBytes(data, size));
    }
    // Any datatype the switch does not name gives null.
    return "null";
}

EventLog::EventLog(const std::string& path) : file_(std::make_unique<media::OutputFile>(path)) {
    // Writing goes to the temporary path; the log only appears under its real path once commit
    // succeeds.
    out_ = std::fopen(file_->temporaryPath().c_str(), "wb");
    if (out_ == nullptr) throw std::runtime_error(path + ": cannot write the event log: " + std::strerror(errno));
    // Full buffering in 64 KiB blocks, since a run can write one short line per event.
    std::setvbuf(out_, nullptr, _IOFBF, 1 << 16);
}

EventLog::~EventLog() {
    if (out_ != nullptr) std::fclose(out_);
}

const std::string& EventLog::path() const {
    // A log made without a path answers an empty name; the static keeps the returned reference
    // valid.
    static const std::string none;
    return file_ ? file_->path() : none;
}

void EventLog::begin(int64_t sample, const char* event) {
    // Counting happens whether or not a file is written, so count() and counts() work for a log
    // made without a path.
    ++total_;
    ++counts_[event];
    // The event name is written as given, without escaping. Every begin must be followed by end,
    // which closes the object and the line.
    if (out_ != nullptr) std::fprintf(out_, "{\"sample\":%lld,\"event\":\"%s\"", static_cast<long long>(sample), event);
}

void EventLog::end() {
    if (out_ != nullptr) std::fputs("}\n", out_);
}

void EventLog::value(int64_t sample, const char* event, const std::string& pin, gmpi::PinDatatype type,
                     const void* data, int32_t size, int32_t voice) {
    begin(sample, event);
    if (out_ != nullptr) {
        std::fprintf(out_, ",\"pin\":%s,\"%s\":%s", jsonString(pin).c_str(),
                     type == gmpi::DATATYPE_MIDI ? "bytes" : "value", jsonValue(type, data, size).c_str());
        if (voice != 0) std::fprintf(out_, ",\"voice\":%d", voice);
    }
    end();
}

void EventLog::streaming(int64_t sample, const std::string& pin, bool streaming) {
    begin(sample, "streaming");
    if (out_ != nullptr)
        std::fprintf(out_, ",\"pin\":%s,\"streaming\":%s", jsonString(pin).c_str(), streaming ? "true" : "false");
    end();
}

void EventLog::message(int64_t sample, const std::string& from, const std::string& to, int32_t id, const void* data,
                       int32_t size, bool delivered) {
    begin(sample, "message");
    if (out_ != nullptr) {
        std::fprintf(out_, ",\"from\":%s,\"to\":%s,\"id\":%d,\"bytes\":%s", jsonString(from).c_str(),
                     jsonString(to).c_str(), id, jsonString(hexBytes(data, size < 0 ? 0 : size)).c_str());
        if (!delivered) std::fputs(",\"delivered\":false", out_);
    }
    end();
}

void EventLog::module(int64_t sample, const char* event, const std::string& name) {
    begin(sample, event);
    if (out_ != nullptr) std::fprintf(out_, ",\"module\":%s", jsonString(name).c_str());
    end();
}

void EventLog::commit() {
    // A log without a file has nothing to put in place.
    if (!file_) return;
    // The stream's error flag is read before fclose, because the stream cannot be queried once it
    // is closed.
    const bool failed = std::ferror(out_) != 0;
    const int closed = std::fclose(out_);
    // Cleared so the destructor does not close the stream a second time and later writes are
    // skipped.
    out_ = nullptr;
    if (failed || closed != 0) throw std::runtime_error(file_->path() + ": writing the event log failed");
    // Only after every byte is written and the stream has closed cleanly does the file go to its
    // real path.
    file_->commit();
}

}  // namespace kvxhost::run
