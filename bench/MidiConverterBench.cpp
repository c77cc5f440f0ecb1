// MIDI 1.0 to UMP conversion throughput over a stream of notes and controllers, in
// nanoseconds per message, beside a plain loop that only copies the same bytes into
// 8-byte packets in the same run. Counters: ns_per_message (converter),
// plain_ns_per_message (copy loop) and x_plain (converter time / copy time).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MidiToUmpConverter.h"

using gmpi::midi::message_view;

namespace {

using Packet = std::array<uint8_t, 8>;

struct Message {
    uint8_t bytes[3];
};

// Notes on and off across channels, interleaved with controllers (mod wheel, volume,
// expression, sustain): what a played keyboard sends.
std::vector<Message> makeStream(size_t count) {
    std::vector<Message> stream;
    stream.reserve(count);
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    static const uint8_t controllers[] = {1, 7, 11, 64};
    while (stream.size() < count) {
        const auto channel = static_cast<uint8_t>(next() % 16);
        const auto note = static_cast<uint8_t>(36 + next() % 48);
        switch (next() % 4) {
            case 0:
                stream.push_back(
                    {{static_cast<uint8_t>(0x90 | channel), note, static_cast<uint8_t>(1 + next() % 127)}});
                break;
            case 1: stream.push_back({{static_cast<uint8_t>(0x80 | channel), note, 64}}); break;
            case 2:
                stream.push_back({{static_cast<uint8_t>(0x90 | channel), note, 0}});  // note-off by velocity 0
                break;
            default:
                stream.push_back({{static_cast<uint8_t>(0xB0 | channel), controllers[next() % 4],
                                   static_cast<uint8_t>(next() % 128)}});
                break;
        }
    }
    return stream;
}

struct PacketStore {
    void onPacket(message_view packet, int32_t) {
        std::memcpy(out[at & mask].data(), packet.data(), 8);
        ++at;
    }
    static constexpr size_t mask = 1023;
    std::array<Packet, mask + 1> out{};
    size_t at = 0;
};

void MidiToUmpThroughput(benchmark::State& state) {
    const std::vector<Message> stream = makeStream(4096);
    PacketStore converted;
    gmpi::midi::MidiToUmpConverter converter(gmpi::midi::MidiSink::bind<&PacketStore::onPacket>(&converted));
    PacketStore copied;

    using Clock = std::chrono::steady_clock;
    double convertSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const Message& m : stream) converter.convert(message_view(m.bytes, 3), 0);
        benchmark::DoNotOptimize(converted.out.data());
        const auto t1 = Clock::now();
        for (const Message& m : stream) {
            Packet packet{};
            std::memcpy(packet.data(), m.bytes, 3);
            copied.onPacket(message_view(packet.data(), 8), 0);
        }
        benchmark::DoNotOptimize(copied.out.data());
        const auto t2 = Clock::now();
        const double convertTime = std::chrono::duration<double>(t1 - t0).count();
        convertSeconds += convertTime;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(convertTime);
    }
    const double messages = static_cast<double>(state.iterations()) * static_cast<double>(stream.size());
    state.counters["ns_per_message"] = convertSeconds * 1e9 / messages;
    state.counters["plain_ns_per_message"] = copySeconds * 1e9 / messages;
    state.counters["x_plain"] = copySeconds > 0 ? convertSeconds / copySeconds : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(messages));
}
BENCHMARK(MidiToUmpThroughput)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
