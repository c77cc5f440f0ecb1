// A patch drawn from a seed for comparing how two hosts play it (`kvxhost fuzz
// --compare-live`): up to four instances of the modules given, each with the values, bursts,
// audio levels and panel gestures the fuzzer's plan draws for it (makePlan), wired together
// by connections (self-connections and loops among them), GUI pins sharing values,
// parameters, and audio inputs fed by signals and by an audio file, MIDI inputs by bytes and
// by a MIDI file. The same seed and modules give the same patch on every machine.
//
// What the two hosts legitimately do differently is left out, so that any difference is a
// finding: every processor audio input is fed (a live host makes an unfed one an input
// port), block sizes are ones a live driver takes (16 and more; runs are at most 32768
// samples, so that a few hundred patches play in a test), and modules whose GUIs keep
// wall-clock time are not drawn (the caller leaves them out of the targets).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Library.h"

namespace kvxhost::fuzz {

struct CompareTarget {
    std::string library;  // absolute path
    ModuleDescription module;
    bool draws = false;  // its kind-2 GUI draws: it may go on the panel
};

// A file the patch reads, written beside it before it plays.
struct CompareFile {
    std::string name;  // relative to the patch's folder
    // A WAV file: interleaved samples; else bytes written as they are.
    std::vector<float> samples;
    int32_t channels = 0, sampleRate = 0;
    std::vector<uint8_t> bytes;
};

struct ComparePlan {
    uint64_t seed = 0;
    nlohmann::ordered_json patch;
    std::vector<CompareFile> files;
    double sampleRate = 48000;
    int32_t blockSize = 64;
    int64_t durationSamples = 0;
    std::vector<std::string> outputs;  // what the patch writes: audio, tracks, the log, snapshots
    std::string summary;               // "tickwen0, brannock1 (GUI only); 44100 Hz, blocks of 100, ..."
};

ComparePlan makeComparePlan(uint64_t seed, const std::vector<CompareTarget>& targets);

// The patch as text, one timeline entry a line.
std::string comparePatchText(const ComparePlan& plan);

}  // namespace kvxhost::fuzz
