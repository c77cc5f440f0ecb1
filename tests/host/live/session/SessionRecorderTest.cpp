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
    recorder.start(scratch.file("session.json"), 48000, 128, {});
    int64_t at = 64;
    for (const auto& [label, bytes] : sent) recorder.value(at += 64, pinOf(patch, label), bytes);
    media::OutputFile::commitTogether(recorder.finish(48000, {}));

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

// The audio the driver brought, fed back to the same input: a gap the user-interface side
// lost is silence, counted, and input after it keeps its time; an input that never
// brought anything is left out of the file and streams silence, as the session fed it; a
// value at the session's last sample is kept.
TEST(SessionRecorder, TheOutsideInputsReplayAsTheyCame) {
    ScratchFolder scratch;
    const std::string patchFile = scratch.write("patch.json", R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Gain 2": 1.0, "mix.Gain 3": 1.0},
      "outputs": {"audio": {"out.wav": ["mix.Output 2", "mix.Output 3"]}, "log": "log.jsonl"}
    })");
    const engine::Patch patch = load(patchFile);
    const auto input = [&](const char* name) {
        engine::Endpoint pin;
        pin.instance = 0;
        pin.type = gmpi::DATATYPE_AUDIO;
        pin.label = std::string("mix.") + name;
        for (const auto& p : patch.instances[0].module->processorPins)
            if (p.name == name) pin.index = p.index;
        return pin;
    };
    engine::Endpoint gain;
    gain.instance = 0;
    gain.type = gmpi::DATATYPE_FLOAT;
    gain.label = "mix.Gain 2";
    for (const auto& p : patch.instances[0].module->processorPins)
        if (p.name == "Gain 2") gain.index = p.index;

    live::SessionRecorder recorder(patch, false);
    recorder.start(scratch.file("session.json"), 48000, 64, {input("Input 2"), input("Input 3")});
    std::vector<float> ramp(2 * 256, 0.0f);  // Input 3 hears nothing, ever
    for (size_t k = 0; k < 256; ++k) ramp[2 * k] = static_cast<float>(k + 1) / 512.0f;
    recorder.inputFrames(ramp.data(), 256, 0);
    recorder.flushBefore(256);
    recorder.inputFrames(ramp.data(), 128, 512);  // 256 frames never reached the recorder
    recorder.inputFrames(ramp.data() + 2 * 128, 128, 640);
    const float half = 0.5f;
    recorder.value(1023, gain, bytesOf(&half, 4));  // the session's last sample
    recorder.value(1024, gain, bytesOf(&half, 4));  // after it: never reached the processors
    EXPECT_EQ(recorder.lostInputFrames(), 256);
    media::OutputFile::commitTogether(recorder.finish(1024, {}));

    const nlohmann::json written = nlohmann::json::parse(kvx_test::readFile(scratch.file("session.json")));
    EXPECT_EQ(written["inputs"]["mix.processor.Input 2"],
              nlohmann::json::parse(R"({"file": "session-inputs.wav", "channel": 1})"));
    EXPECT_EQ(written["inputs"]["mix.processor.Input 3"], nlohmann::json::parse(R"({"noise": 0})"));
    EXPECT_EQ(media::readAudioFile(scratch.file("session-inputs.wav")).channels, 1);
    const auto run = kvx_test::runProgram(
        {KVXHOST, "run", scratch.file("session.json"), "-o", scratch.file("replay"), "--lib-dir", KVX_DIR});
    ASSERT_EQ(run.status, 0) << run.err;
    media::AudioReader out(scratch.file("replay/out.wav"));
    std::vector<float> played(2 * 1024);
    ASSERT_EQ(out.read(played.data(), 1024), 1024);
    for (size_t k = 0; k < 1024; ++k) {
        float expected = 0.0f;
        if (k < 256) expected = ramp[2 * k];
        if (k >= 512 && k < 768) expected = ramp[2 * (k - 512)];
        ASSERT_EQ(played[2 * k], expected) << "frame " << k;
        ASSERT_EQ(played[2 * k + 1], 0.0f) << "frame " << k;
    }
    const std::string log = kvx_test::readFile(scratch.file("replay/log.jsonl"));
    EXPECT_NE(log.find(R"({"sample":1023,"event":"set","pin":"mix.Gain 2","value":0.5})"), std::string::npos) << log;
    EXPECT_EQ(log.find(R"("sample":1024)"), std::string::npos) << log;
}

}  // namespace
