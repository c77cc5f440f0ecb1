// What a recorded session writes loads as a patch that plays what was recorded: every kind
// of value as the session sent it, and the audio the driver brought to the outside inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "AudioFile.h"
#include "OutputFile.h"
#include "Patch.h"
#include "SessionRecorder.h"
#include "Subprocess.h"

namespace {

using namespace kvxhost;
using kvx_test::ScratchFolder;

engine::Patch load(const std::string& path) {
    engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    return engine::loadPatch(path, options);
}

const engine::Endpoint& pinOf(const engine::Patch& patch, const std::string& label) {
    for (const auto& input : patch.inputs)
        if (input.pin.label == label) return input.pin;
    throw std::runtime_error("no input " + label);
}

std::vector<uint8_t> bytesOf(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

TEST(SessionRecorder, EveryKindOfValueLoadsBackAsTheBytesSent) {
    ScratchFolder scratch;
    // The pins' starting values name them, datatype and all, for the recorder.
    const std::string patchFile = scratch.write("patch.json", R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"gain": {"library": "Glimmox"}, "other": {"library": "Glimmox"}, "range": {"library": "Tarnwell"},
                  "gate": {"library": "Brannock"}, "learn": {"library": "Capsotte"}},
      "inputs": {"gain.gui.Value": 0.5, "other.gui.Value": 0.5, "gain.gui.Mouse Response": 1, "range.gui.Item List": "a",
                 "gate.gui.Bool A": true, "learn.MIDI In": [144, 60, 100]}
    })");
    const engine::Patch patch = load(patchFile);
    live::SessionRecorder recorder(patch, false);
    const float f = 0.1f, nan = std::nanf(""), inf = -HUGE_VALF;
    const int32_t i = -7;
    const uint8_t b = 1;
    const std::u16string t = u"Lo, \"Hi\" \u00e9";
    const uint8_t midi[] = {0x90, 0x3c, 0x64};
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> sent{
        {"gain.gui.Value", bytesOf(&f, 4)},
        {"other.gui.Value", bytesOf(&nan, 4)},
        {"gain.gui.Value", bytesOf(&inf, 4)},
        {"gain.gui.Mouse Response", bytesOf(&i, 4)},
        {"range.gui.Item List", bytesOf(t.data(), t.size() * 2)},
        {"gate.gui.Bool A", bytesOf(&b, 1)},
        {"learn.MIDI In", bytesOf(midi, 3)},
    };
    int64_t at = 64;
    for (const auto& [label, bytes] : sent) recorder.value(at += 64, pinOf(patch, label), bytes);
    const auto files = recorder.write(scratch.file("session.json"), 48000, 48000, 128);
    media::OutputFile::commitTogether(files);

    const engine::Patch replay = load(scratch.file("session.json"));
    EXPECT_EQ(replay.blockSize, 128);
    EXPECT_EQ(replay.durationSamples, 48000);
    ASSERT_EQ(replay.timeline.size(), sent.size());
    for (size_t k = 0; k < sent.size(); ++k) {
        SCOPED_TRACE(sent[k].first);
        EXPECT_EQ(replay.timeline[k].sample, 128 + 64 * static_cast<int64_t>(k));
        EXPECT_EQ(replay.timeline[k].value, sent[k].second);
    }
}

// The audio the driver brought, silence where nothing came, fed back to the same input.
TEST(SessionRecorder, TheOutsideInputsReplayAsTheyCame) {
    ScratchFolder scratch;
    const std::string patchFile = scratch.write("patch.json", R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Gain 2": 1.0},
      "outputs": {"audio": {"out.wav": ["mix.Output 2"]}}
    })");
    const engine::Patch patch = load(patchFile);
    engine::Endpoint input;
    input.instance = 0;
    input.type = gmpi::DATATYPE_AUDIO;
    input.label = "mix.Input 2";
    for (const auto& pin : patch.instances[0].module->processorPins)
        if (pin.name == "Input 2") input.index = pin.index;
    live::SessionRecorder recorder(patch, false);
    recorder.keepInputs(scratch.file("session-inputs.wav"), {input}, 48000);
    std::vector<float> ramp(256);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k + 1) / 512.0f;
    recorder.inputFrames(ramp.data(), 256, 256);  // the first 256 frames never came
    media::OutputFile::commitTogether(recorder.write(scratch.file("session.json"), 1024, 48000, 64));

    const auto run = kvx_test::runProgram(
        {KVXHOST, "run", scratch.file("session.json"), "-o", scratch.file("replay"), "--lib-dir", KVX_DIR});
    ASSERT_EQ(run.status, 0) << run.err;
    media::AudioReader out(scratch.file("replay/out.wav"));
    std::vector<float> played(1024);
    ASSERT_EQ(out.read(played.data(), 1024), 1024);
    for (size_t k = 0; k < 1024; ++k) {
        const float expected = k >= 256 && k < 512 ? ramp[k - 256] : 0.0f;
        ASSERT_EQ(played[k], expected) << "frame " << k;
    }
}

}  // namespace
