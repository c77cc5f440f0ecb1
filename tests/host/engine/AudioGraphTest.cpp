// The audio half of the engine, once set up, runs block after block without allocating,
// locking or sleeping, whatever the patch's processors send each other (values, MIDI,
// streaming changes, sleep) and whatever the user-interface side hands it (values for
// inputs, messages): what a live host needs to run it on a real-time thread. The watch
// is armed around every block, the first included, in a graph of fixed size as a live
// host makes it; the graph refuses nothing these patches need.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioGraph.h"
#include "Engine.h"
#include "EventLog.h"
#include "Library.h"
#include "Patch.h"
#include "RealTimeGuard.h"
#include "Subprocess.h"

namespace {

using namespace kvxhost::engine;

// A value of the pin's datatype, as a GUI would send it.
std::vector<uint8_t> someValue(gmpi::PinDatatype type) {
    switch (type) {
        case gmpi::DATATYPE_BOOL: return {1};
        case gmpi::DATATYPE_INT: return {3, 0, 0, 0};
        case gmpi::DATATYPE_FLOAT: return {0, 0, 0, 0x3f};  // 0.5
        case gmpi::DATATYPE_TEXT: return {'h', 0, 'i', 0};
        case gmpi::DATATYPE_MIDI: return {0x90, 60, 100};
        default: return {};
    }
}

class RealTimeGraph : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTimeGraph, RunsBlocksWithoutAllocatingLockingOrSleeping) {
    // Sanitizer builds compile the watch out; the graph still runs there, under their eyes.
    const bool watched = kvxhost::realtime::available();
    PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    const Patch patch = loadPatch(std::string(EXAMPLES_DIR) + "/" + GetParam() + ".json", options);

    std::map<std::string, std::unique_ptr<kvxhost::Library>> libraries;
    AudioGraph graph(patch, false);
    struct Input {
        int32_t node, pin;
        std::vector<uint8_t> value;
    };
    std::vector<Input> inputs;  // one control input of each processor, fed from "the GUI"
    for (size_t i = 0; i < patch.instances.size(); ++i) {
        const Instance& instance = patch.instances[i];
        if (!instance.processor) continue;
        auto& library = libraries[instance.libraryPath];
        if (!library) library = std::make_unique<kvxhost::Library>(instance.libraryPath);
        const int32_t node = graph.addProcessor(i, *library);
        for (const auto& pin : instance.module->processorPins)
            if (!pin.output && pin.datatype != gmpi::DATATYPE_AUDIO) {
                inputs.push_back({node, pin.index, someValue(pin.datatype)});
                break;
            }
    }
    graph.connect(std::vector<int32_t>(patch.instances.size(), -1));

    if (watched) kvxhost::realtime::warmUp();
    int64_t told = 0;
    for (int64_t start = 0; start < patch.durationSamples; start += patch.blockSize) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(patch.blockSize, patch.durationSamples - start));
        const bool feed = (start / patch.blockSize) % 16 == 0;
        if (watched) kvxhost::realtime::arm();
        if (feed) {
            for (const Input& input : inputs)
                graph.take({UiEvent::pinValue, input.node, input.pin, start}, input.value.data(),
                           static_cast<int32_t>(input.value.size()));
            const uint8_t learn[4] = {1, 0, 0, 0};
            graph.take({UiEvent::guiMessage, 0, 22322, start}, learn, 4);
        }
        graph.runBlock(start, count);
        if (watched) kvxhost::realtime::disarm();
        const auto violation = watched ? kvxhost::realtime::lastViolation() : kvxhost::realtime::Violation{};
        ASSERT_EQ(violation.count, 0) << GetParam() << ": block at " << start << ": " << violation.function << " at\n"
                                      << (violation.stack.empty() ? std::string() : violation.stack.front());
        graph.told().drain([&](const AudioEvent&, const uint8_t*, int32_t) { ++told; });
    }
    EXPECT_GT(told, 0);
    EXPECT_EQ(graph.refused(), 0);
    EXPECT_TRUE(graph.release().empty());
}

INSTANTIATE_TEST_SUITE_P(Examples, RealTimeGraph,
                         ::testing::Values("hushkin-session", "capsotte-learn", "quorve-pulses", "marrowby-velocity",
                                           "lumbrel-or", "keplow-panel"),
                         [](const auto& test) {
                             std::string name = test.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

Patch loadIn(const kvx_test::ScratchFolder& scratch, const std::string& text) {
    scratch.write("patch.json", text);
    PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    return loadPatch(scratch.file("patch.json"), options);
}

// What the graph told of one output pin, over the whole run.
int64_t valuesTold(const Patch& patch, bool growable, const std::string& output, int64_t* refused) {
    std::map<std::string, std::unique_ptr<kvxhost::Library>> libraries;
    AudioGraph graph(patch, growable);
    for (size_t i = 0; i < patch.instances.size(); ++i) {
        auto& library = libraries[patch.instances[i].libraryPath];
        if (!library) library = std::make_unique<kvxhost::Library>(patch.instances[i].libraryPath);
        graph.addProcessor(i, *library);
    }
    graph.connect(std::vector<int32_t>(patch.instances.size(), -1));
    int64_t told = 0;
    for (int64_t start = 0; start < patch.durationSamples; start += patch.blockSize) {
        graph.runBlock(start, static_cast<int32_t>(std::min<int64_t>(patch.blockSize, patch.durationSamples - start)));
        graph.told().drain([&](const AudioEvent& e, const uint8_t*, int32_t) {
            told += e.kind == AudioEvent::value && graph.outputLabel(e.node, e.pin) == output;
        });
    }
    *refused = graph.refused();
    graph.release();
    return told;
}

// What the patch itself says will come in one block, a live (fixed) graph makes room for:
// fifteen hundred values in one block pulse Quorve as often live as offline (a fixed list
// of a thousand events a block once cut them off without a word).
TEST(AudioGraph, AFixedGraphTakesEveryValueThePatchPutsInOneBlock) {
    kvx_test::ScratchFolder scratch;
    std::string timeline;
    for (int i = 0; i < 1500; ++i)
        timeline += std::string(i == 0 ? "" : ", ") + R"({"sample": )" + std::to_string(100 + i) +
                    R"(, "pin": "q.Value A", "value": )" + std::to_string(i) + "}";
    const Patch patch = loadIn(scratch, R"({"sampleRate": 48000, "blockSize": 2048, "durationSamples": 4096,
        "modules": {"q": {"library": "Quorve"}}, "timeline": [)" +
                                            timeline + "]}");
    int64_t refusedOffline = 0, refusedLive = 0;
    const int64_t offline = valuesTold(patch, true, "q.Pulse", &refusedOffline);
    const int64_t live = valuesTold(patch, false, "q.Pulse", &refusedLive);
    EXPECT_GE(offline, 1499) << "every value after the first pulses";
    EXPECT_EQ(live, offline);
    EXPECT_EQ(refusedLive, 0);
    EXPECT_EQ(refusedOffline, 0);
}

// What a live graph has no room for is counted and said: a MIDI loop that doubles what goes
// round it each block (Capsotte passing note 0 back to itself through two connections)
// soon fills the queue; each turn logs what was dropped since the last as a warning.
TEST(AudioGraph, WhatALiveGraphHasNoRoomForIsLoggedAndSaid) {
    kvx_test::ScratchFolder scratch;
    const Patch patch = loadIn(scratch, R"({"sampleRate": 48000, "blockSize": 64, "durationSamples": 1280,
        "modules": {"c": {"library": "Capsotte", "kinds": [0]}},
        "connections": [["c.MIDI Out", "c.MIDI In"], ["c.MIDI Out", "c.MIDI In"]],
        "timeline": [{"sample": 0, "pin": "c.MIDI In", "value": [144, 0, 100]}]})");
    EventLog log;
    Engine engine(patch, log, Engine::Mode::live);
    for (int64_t start = 0; start < patch.durationSamples; start += patch.blockSize) {
        engine.userInterfaceTurn(start);
        engine.toAudio().drain(
            [&](const UiEvent& e, const uint8_t* data, int32_t size) { engine.graph().take(e, data, size); });
        engine.graph().runBlock(start, patch.blockSize);
        engine.graph().told().drain(
            [&](const AudioEvent& e, const uint8_t* data, int32_t size) { engine.hear(e, data, size); });
    }
    engine.userInterfaceTurn(patch.durationSamples);
    EXPECT_GT(engine.graph().refused(), 0);
    ASSERT_FALSE(engine.warnings().empty());
    EXPECT_NE(engine.warnings().front().find("the audio thread had no room for "), std::string::npos)
        << engine.warnings().front();
    EXPECT_NE(engine.warnings().front().find(" for c (its queue holds 4096 events"), std::string::npos)
        << engine.warnings().front();
    EXPECT_EQ(log.counts().at("warning"), static_cast<int64_t>(engine.warnings().size()));
}

// A live host feeds the inputs the patch leaves unfed (its input ports): what it writes
// before a block is what the processor hears, from the first block on, and the processor
// is told that input streams.
TEST(AudioGraph, HearsWhatIsFedFromOutside) {
    kvx_test::ScratchFolder scratch;
    scratch.write("patch.json", R"({"sampleRate": 8000, "blockSize": 16, "durationSamples": 64,
        "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
        "inputs": {"mix.Gain 1": 0.5, "mix.Input 2": 0.25}})");
    PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    const Patch patch = loadPatch(scratch.file("patch.json"), options);
    kvxhost::Library library(patch.instances[0].libraryPath);
    AudioGraph graph(patch, false);
    graph.addProcessor(0, library);
    Endpoint input1, input2, output1;
    for (const auto& pin : patch.instances[0].module->processorPins) {
        Endpoint e;
        e.instance = 0;
        e.index = pin.index;
        e.type = pin.datatype;
        e.output = pin.output;
        if (pin.name == "Input 1") input1 = e;
        if (pin.name == "Input 2") input2 = e;
        if (pin.name == "Output 1") output1 = e;
    }
    EXPECT_TRUE(graph.feedFromOutside(input1));
    EXPECT_FALSE(graph.feedFromOutside(input2)) << "the patch feeds it";
    graph.connect({-1});
    float* outside = graph.outsideInput(input1);
    ASSERT_NE(outside, nullptr);
    for (int64_t start = 0; start < 64; start += 16) {
        for (int32_t i = 0; i < 16; ++i) outside[i] = static_cast<float>(start + i);
        graph.runBlock(start, 16);
        const float* out = graph.audioBuffer(output1);
        for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(out[i], 0.5f * static_cast<float>(start + i)) << start + i;
    }
}

}  // namespace
