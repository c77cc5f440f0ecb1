// What one fuzz execution does to one module, drawn from a seed: the settings of a patch
// (sample rate, block size, length, the panel a drawn GUI sits on, what feeds the audio
// inputs) and a sequence of steps, each one or more entries of the patch's timeline. The
// same seed and module give the same plan on every machine (Random, never the standard
// distributions). A plan is written as a patch, so that `kvxhost run` replays exactly
// what the fuzzer ran; reduction removes steps and writes the patch again.
//
// What a patch cannot say is not fuzzed: a run keeps one sample rate and block size
// (a new execution, a new instance, takes another), binds its buffers once, and carries
// processor/GUI messages only as the module's own halves send them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Library.h"

namespace kvxhost::fuzz {

struct Step {
    std::vector<nlohmann::ordered_json> entries;  // timeline entries, each with "sample"
};

struct Plan {
    uint64_t seed = 0;
    std::string library;  // absolute path
    std::string moduleId;
    double sampleRate = 48000;
    int32_t blockSize = 64;
    int64_t durationSamples = 0;
    bool panel = false;  // the GUI draws and sits on a panel
    float width = 0, height = 0;
    // Values outside what a user could set (NaN, infinities, extremes): output that is
    // NaN or infinite is then no fault of the module's.
    bool wild = false;
    nlohmann::ordered_json inputs = nlohmann::ordered_json::object();
    std::vector<int32_t> audioOutputs;  // the processor's, kept in the patch's outputs
    std::vector<Step> steps;

    size_t entryCount() const;
};

// draws: the module's kind-2 GUI answers the graphics interface, so it goes on a panel.
Plan makePlan(uint64_t seed, const std::string& library, const ModuleDescription& module, bool draws);

// The patch that runs the plan: the module as instance "m", every audio output kept (so
// `kvxhost run` fails on NaN or infinite samples, like the fuzzer in a tame plan).
nlohmann::ordered_json patchOf(const Plan& plan);

// The patch as text: one timeline entry a line, so that a reduced patch reads as a list.
std::string patchText(const Plan& plan);

// The seed of the n-th execution of a module's run.
uint64_t executionSeed(uint64_t moduleSeed, uint64_t n);

}  // namespace kvxhost::fuzz
