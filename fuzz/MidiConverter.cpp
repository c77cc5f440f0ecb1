// Random byte messages of random lengths through MidiToUmpConverter. Each message is
// copied into a heap block of exactly its length, so any read past its end is caught
// by the address sanitizer. Every packet handed to the sink is read in full and must be
// one the converter may produce.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "MidiToUmpConverter.h"
#include "UmpHeader.h"

using gmpi::midi::message_view;

namespace {

struct Checker {
    message_view input;
    int32_t timestamp = 0;
    uint32_t checksum = 0;

    void operator()(message_view packet, int32_t stamp) {
        if (stamp != timestamp) std::abort();
        if (packet.data() == input.data()) {
            // Passed through: the whole message, unchanged, and only packets of types 0 to 5.
            if (packet.size() != input.size() || packet.size() < 4 || (packet[0] >> 4) > 5) std::abort();
        } else {
            if (packet.size() != 8) std::abort();
            const uint8_t type = packet[0];
            if (type != 0x40 && type != 0x30) std::abort();
            if (type == 0x40 && gmpi::midi::decodeHeader(packet).messageType != 4) std::abort();
            if (type == 0x30) {
                const int count = packet[1] & 0x0F;
                if (count < 1 || count > 6) std::abort();
                for (int i = 2 + count; i < 8; ++i)
                    if (packet[i] != 0) std::abort();
            }
        }
        for (const uint8_t b : packet) checksum += b;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Checker checker;
    gmpi::midi::MidiToUmpConverter converter(gmpi::midi::MidiSink::to(checker));
    size_t at = 0;
    int32_t timestamp = 0;
    while (at < size) {
        // One length byte, then up to that many message bytes (the last may be short).
        size_t length = data[at++] % 24;
        if (length > size - at) length = size - at;
        const std::unique_ptr<uint8_t[]> exact(length == 0 ? nullptr : new uint8_t[length]);
        for (size_t i = 0; i < length; ++i) exact[i] = data[at + i];
        at += length;
        checker.input = message_view(exact.get(), static_cast<int32_t>(length));
        checker.timestamp = timestamp;
        converter.convert(checker.input, timestamp);
        timestamp += 3;
    }
    return 0;
}
