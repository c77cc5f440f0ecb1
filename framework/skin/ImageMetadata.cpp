/*
 * Parses metadata text into an ImageMetadata record. readImageMetadata resets the record and reads
 * at most maxMetadataBytes of the host file into a zero-filled buffer. It passes the bytes to
 * applyImageMetadataText, which splits them at line feeds. Each line is cut at its first zero
 * byte, skipped when it starts with ';', tokenised, and dispatched by applyLine on its first token
 * to the field setters. replaceExtension derives the sibling file names the image cache asks the
 * host for.
 */
#include "ImageMetadata.h"

#include <cstring>
#include <limits>
#include <vector>

#include "RefPtr.h"

namespace gmpi_gui {

namespace {

// No keyword needs more than five tokens; a line's later tokens are never looked at.
constexpr size_t maxTokens = 5;

// Bytes 9 to 13 are tab, LF, VT, FF and CR; the unsigned comparison keeps bytes above 127 out of
// both sets.
bool isBlank(uint8_t c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isQuote(uint8_t c) noexcept { return c == '"' || c == '\''; }

// The tokens are views into the caller's line, valid only while its bytes are.
struct Tokens {
    std::string_view token[maxTokens];
    size_t count = 0;
};

// The tokens of one line (a zero byte has already ended it), at most maxTokens.
Tokens tokenise(std::string_view line) {
    Tokens out;
    const size_t n = line.size();
    size_t at = 0;
    // Scanning stops after maxTokens tokens, so the rest of a long line is never read.
    while (out.count < maxTokens) {
        while (at < n && isBlank(static_cast<uint8_t>(line[at]))) ++at;
        if (at == n) break;
        const char first = line[at];
        // A quoted token excludes its quotes and, when unclosed, runs to the line's end: "'a b' c"
        // gives "a b" and "c".
        if (isQuote(static_cast<uint8_t>(first))) {
            const size_t start = at + 1;
            const size_t close = line.find(first, start);
            const size_t end = close == std::string_view::npos ? n : close;
            out.token[out.count++] = line.substr(start, end - start);
            at = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        // Because at advances before the loop, a token starting with a comma keeps it: ",5" is one
        // token, and readNumber reads it as 0.
        const size_t start = at++;  // the first character belongs to the token, a comma too
        while (at < n) {
            const auto c = static_cast<uint8_t>(line[at]);
            if (isBlank(c) || isQuote(c) || c == ',') break;
            ++at;
        }
        out.token[out.count++] = line.substr(start, at - start);
        // A tab or other blank after a token is left for the next round's blank skip; a quote
        // starts the next token at once, so "ab'c'" gives "ab" and "c".
        if (at == n) break;
        if (line[at] == ',') {
            ++at;
        } else if (line[at] == ' ') {
            while (at < n && line[at] == ' ') ++at;
            if (at < n && line[at] == ',') ++at;
        }
    }
    return out;
}

// The magnitude saturates at 2^31, so "-2147483648" gives the 32-bit minimum exactly, while
// "2147483648" or "99999999999" clamp to the maximum.
int32_t readNumber(std::string_view token) noexcept {
    size_t at = 0;
    const size_t n = token.size();
    while (at < n && isBlank(static_cast<uint8_t>(token[at]))) ++at;
    bool negative = false;
    if (at < n && (token[at] == '+' || token[at] == '-')) negative = token[at++] == '-';
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; at < n && token[at] >= '0' && token[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (token[at] - '0');
        if (magnitude > limit) magnitude = limit;  // saturated; the digits still run on
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);  // -2^31 at least
}

float readFloat(std::string_view token) noexcept { return static_cast<float>(readNumber(token)); }
// A negative value wraps: "-1" gives 4294967295.
uint32_t readUnsigned(std::string_view token) noexcept { return static_cast<uint32_t>(readNumber(token)); }

// Only the first letter counts, plus the second for 'r': "rotary" and "r" give rotary, "reversed"
// gives reversed. Any other letter leaves the field unchanged.
void applyMouseResponse(ImageMetadata& record, std::string_view word) noexcept {
    if (word.empty()) return;
    switch (word[0]) {
        case 'v':
        case 't': record.mouseResponse = responseVertical; break;
        case 'h':
        case 'f': record.mouseResponse = responseHorizontal; break;
        case 'c': record.mouseResponse = responseClick; break;
        case 's': record.mouseResponse = responseStepped; break;
        case 'r': record.mouseResponse = word.size() > 1 && word[1] == 'e' ? responseReversed : responseRotary; break;
        default: break;
    }
}

// Matches are exact and case-sensitive; an unknown word leaves the type unchanged.
void applyType(ImageMetadata& record, std::string_view word) noexcept {
    if (word == "slider")
        record.type = typeSlider;
    else if (word == "knob" || word == "animated")
        record.type = typeAnimated;
    else if (word == "button")
        record.type = typeButton;
    else if (word == "bargraph")
        record.type = typeBargraph;
}

// Each keyword needs its full token count, keyword included; a shorter line changes no field, so
// "padding 1 2 3" leaves all four padding values as they were.
void applyLine(ImageMetadata& record, const Tokens& t) noexcept {
    const std::string_view keyword = t.token[0];
    const size_t n = t.count;
    if (keyword == "type") {
        if (n >= 2) applyType(record, t.token[1]);
    } else if (keyword == "frame_size") {
        if (n >= 3) record.frameSize = {readUnsigned(t.token[1]), readUnsigned(t.token[2])};
    } else if (keyword == "padding") {
        if (n >= 5) {
            record.padding.top = readFloat(t.token[1]);
            record.padding.bottom = readFloat(t.token[2]);
            record.padding.left = readFloat(t.token[3]);
            record.padding.right = readFloat(t.token[4]);
        }
    } else if (keyword == "handle_rect") {
        if (n >= 5)
            record.handleRect = {readFloat(t.token[1]), readFloat(t.token[2]), readFloat(t.token[3]),
                                 readFloat(t.token[4])};
    } else if (keyword == "handle_range" || keyword == "segment") {
        if (n >= 3) {
            record.handleRange.start = readNumber(t.token[1]);
            record.handleRange.end = readNumber(t.token[2]);
        }
    } else if (keyword == "orientation" || keyword == "tiled" || keyword == "mouse_response") {
        if (n >= 2) applyMouseResponse(record, t.token[1]);
    } else if (keyword == "line_end_length" || keyword == "segment_count") {
        if (n >= 2) record.segmentCount = readFloat(t.token[1]);
    } else if (keyword == "transparent_pixel") {
        if (n >= 3) record.transparentPixel = {readNumber(t.token[1]), readNumber(t.token[2])};
    }
}

// The zero byte is cut before the comment check, so a line starting with one is empty. Only a ';'
// as the very first byte marks a comment: " ;x" is tokenised and its keyword matches nothing.
void applyOneLine(ImageMetadata& record, std::string_view line) {
    const size_t zero = line.find('\0');
    if (zero != std::string_view::npos) line = line.substr(0, zero);
    if (!line.empty() && line[0] == ';') return;
    const Tokens tokens = tokenise(line);
    if (tokens.count != 0) applyLine(record, tokens);
}

}  // namespace

void applyImageMetadataText(ImageMetadata& record, const uint8_t* bytes, size_t size) {
    // A null pointer is read as empty text, so only one empty line is applied, and it has no
    // tokens.
    if (bytes == nullptr) size = 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    size_t start = 0;
    for (;;) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) break;
        size_t end = feed;
        // Only one CR directly before the LF is dropped; any other CR is a blank inside the line.
        if (end > start && text[end - 1] == '\r') --end;
        applyOneLine(record, text.substr(start, end - start));
        start = feed + 1;
    }
    // A trailing CR here stays, but tokenises as a blank.
    applyOneLine(record, text.substr(start));  // the text after the last line feed, kept whole
}

void readImageMetadata(ImageMetadata& record, gmpi::IHostFile* file) {
    // The reference is adopted first, so it is released on every return, including when the buffer
    // allocation throws.
    const auto owned = gmpi_sdk::RefPtr<gmpi::IHostFile>::adopt(file);
    record = ImageMetadata{};
    if (file == nullptr) return;
    int64_t reported = 0;  // a failed getFileSize leaves it: an empty file
    file->getFileSize(&reported);
    if (reported <= 0) return;
    // A reported 20 MiB is read as 16 MiB; the rest of the file is ignored, possibly mid-line.
    const int64_t count = reported < maxMetadataBytes ? reported : maxMetadataBytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(count));  // zero bytes where read delivers none
    // The result of read is ignored; bytes it does not fill stay zero and end their line.
    file->read(buffer.data(), count, 0);
    applyImageMetadataText(record, buffer.data(), buffer.size());
}

// "a.b/knob" has a '/' after its only dot, so the whole name is the base and ".txt" gives
// "a.b/knob.txt"; "knob." gives "knob.txt".
std::string replaceExtension(std::string_view name, std::string_view extension) {
    size_t base = name.size();
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos) base = dot;
    std::string out;
    out.reserve(base + extension.size());
    out.append(name.substr(0, base));
    out.append(extension);
    return out;
}

}  // namespace gmpi_gui
