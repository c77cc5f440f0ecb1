// Arbitrary bytes as a Standard MIDI File. Copied into a heap block of exactly their
// length, so any read past the end is caught by the address sanitizer. A file is either
// refused with std::runtime_error or gives events that are in time order and that are
// each one complete message as the reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "MidiFile.h"

namespace {

bool isWholeMessage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes[0] < 0x80) return false;
    if (bytes[0] == 0xF0) return bytes.size() >= 2 && bytes.back() == 0xF7;
    if (bytes[0] > 0xF0) return false;
    const uint8_t kind = bytes[0] & 0xF0;
    return bytes.size() == (kind == 0xC0 || kind == 0xD0 ? 2u : 3u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t track = data[0] % 4;  // 0 (every track) to 3
    const auto copy = std::make_unique<uint8_t[]>(size - 1);
    if (size > 1) std::memcpy(copy.get(), data + 1, size - 1);
    try {
        const auto events = kvxhost::media::parseMidiFile(copy.get(), size - 1, 48000, track);
        int64_t previous = 0;
        for (const auto& event : events) {
            if (event.sample < previous || !isWholeMessage(event.bytes)) std::abort();
            previous = event.sample;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
