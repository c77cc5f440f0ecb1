// Reading a Standard MIDI File of a million events (4 MB, one or eight tracks of notes),
// beside a plain loop in the same run that reads the same file into memory and decodes
// its delta times and three-byte messages into a preallocated array, timing them at one
// tempo. Counters: ms_per_file (readMidiFile), plain_ms_per_file (the plain loop),
// x_plain (the one over the other) and events_per_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "RegularFile.h"
#include "Subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

void putBigEndian(Bytes& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Notes on and off with running status where the status repeats, one pulse apart, the
// tracks sharing the events between them.
Bytes makeFile(int64_t events, int tracks) {
    Bytes file{'M', 'T', 'h', 'd'};
    putBigEndian(file, 6, 4);
    putBigEndian(file, tracks == 1 ? 0 : 1, 2);
    putBigEndian(file, static_cast<uint32_t>(tracks), 2);
    putBigEndian(file, 960, 2);
    for (int t = 0; t < tracks; ++t) {
        Bytes body;
        for (int64_t i = t; i < events; i += tracks) {
            body.push_back(0x01);
            const auto status = static_cast<uint8_t>((i / tracks) % 4 < 2 ? 0x90 : 0x80);
            if ((i / tracks) % 2 == 0) body.push_back(status);
            body.push_back(static_cast<uint8_t>(i % 128));
            body.push_back(0x40);
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(file, static_cast<uint32_t>(body.size()), 4);
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}

struct PlainEvent {
    int64_t sample;
    uint8_t bytes[3];
};

// The least a reader must do: every byte once, every event stored. No checks beyond
// what keeps it in bounds, no tempo map, no merge.
size_t plainRead(const std::string& path, std::vector<PlainEvent>& out, double sampleRate) {
    const Bytes file = kvxhost::readRegularFile(path, "MIDI file");
    const double samplesPerPulse = 500000.0 / 960 / 1e6 * sampleRate;
    size_t count = 0;
    size_t at = 14;
    while (at + 8 <= file.size()) {
        const size_t end =
            at + 8 +
            (uint32_t{file[at + 4]} << 24 | uint32_t{file[at + 5]} << 16 | uint32_t{file[at + 6]} << 8 | file[at + 7]);
        at += 8;
        int64_t pulse = 0;
        uint8_t status = 0;
        while (at < end) {
            int64_t delta = 0;
            while (file[at] & 0x80) delta = (delta << 7) | (file[at++] & 0x7F);
            pulse += (delta << 7) | file[at++];
            if (file[at] == 0xFF) break;
            if (file[at] & 0x80) status = file[at++];
            if (count < out.size())
                out[count++] = {std::llround(static_cast<double>(pulse) * samplesPerPulse),
                                {status, file[at], file[at + 1]}};
            at += 2;
        }
        at = end;
    }
    return count;
}

void ReadMidiFile(benchmark::State& state) {
    const int64_t events = state.range(0);
    const int tracks = static_cast<int>(state.range(1));
    kvx_test::ScratchFolder dir;
    const std::string path = dir.write("bench.mid", makeFile(events, tracks));
    std::vector<PlainEvent> plain(static_cast<size_t>(events));
    Clock::duration reader{}, loop{};
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto read = kvxhost::media::readMidiFile(path, 48000);
        reader += Clock::now() - start;
        start = Clock::now();
        const size_t plainCount = plainRead(path, plain, 48000);
        loop += Clock::now() - start;
        if (static_cast<int64_t>(read.size()) != events || static_cast<int64_t>(plainCount) != events) {
            state.SkipWithError("the readers disagree on the event count");
            break;
        }
        benchmark::DoNotOptimize(read.data());
        benchmark::DoNotOptimize(plain.data());
        ++runs;
    }
    if (runs == 0) return;
    const double readerMs = std::chrono::duration<double, std::milli>(reader).count() / static_cast<double>(runs);
    const double plainMs = std::chrono::duration<double, std::milli>(loop).count() / static_cast<double>(runs);
    state.counters["ms_per_file"] = readerMs;
    state.counters["plain_ms_per_file"] = plainMs;
    state.counters["x_plain"] = readerMs / plainMs;
    state.counters["events_per_s"] = static_cast<double>(events) / readerMs * 1e3;
}

BENCHMARK(ReadMidiFile)->Args({1000000, 1})->Args({1000000, 8})->Args({250000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
