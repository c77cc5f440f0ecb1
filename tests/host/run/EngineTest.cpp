// What the host does between modules: timing of values, order of processing, loops,
// sleep, and GUI traffic. Each test runs a small patch through the built kvxhost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "RunHarness.h"

namespace {

using kvx_test::renderIn;
using kvx_test::ScratchFolder;

// Renders the patch text and insists that the run succeeded.
kvx_test::Render render(const ScratchFolder& scratch, const std::string& patch) {
    scratch.write("patch.json", patch);
    auto r = renderIn(scratch, scratch.file("patch.json"));
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    return r;
}

// Quorve's pulse reaches Brannock's gate in the same block, at the exact sample, and its
// scheduled end arrives blocks later: the gated level is there for exactly the pulse.
TEST(Engine, ControlValuesArriveAtTheirSampleInTheSameBlock) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 1600,
      "modules": {"gate": {"library": "Brannock", "kinds": [0]}, "pulse": {"library": "Quorve"}},
      "connections": [["pulse.Pulse", "gate.Gate"]],
      "inputs": {"gate.Signal In": 0.5, "pulse.Pulse Length (ms)": 10, "pulse.Value A": 1},
      "timeline": [{"sample": 1000, "pin": "pulse.Value A", "value": 2}],
      "outputs": {"audio": {"gated.wav": "gate.Signal Out"}, "log": "log.jsonl"}
    })json");
    const auto audio = r.audio("gated.wav");
    ASSERT_EQ(audio.frames, 1600);
    for (int64_t i = 0; i < audio.frames; ++i) {
        const float expected = i >= 1000 && i < 1080 ? 0.5f : 0.0f;  // 10 ms at 8 samples per ms
        ASSERT_EQ(audio.at(i, 0), expected) << "sample " << i;
    }
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "value", "pulse.Pulse"),
              (std::vector<std::string>{"0=false", "1000=true", "1080=false"}));
}

// JSON has no NaN nor infinities: a float pin takes them written as text, at their sample.
TEST(Engine, FloatPinsTakeNanAndInfinitiesWrittenAsText) {
    ScratchFolder scratch;
    scratch.write("patch.json", R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 320,
      "modules": {"mix": {"library": "DSP_Hushkin8", "id": "mxHushkin4", "kinds": [0]}},
      "inputs": {"mix.Input 1": 0.5, "mix.Gain 1": 1},
      "timeline": [{"sample": 100, "pin": "mix.Gain 1", "value": "-inf"},
                   {"sample": 200, "pin": "mix.Gain 1", "value": "nan"},
                   {"sample": 300, "pin": "mix.Gain 1", "value": "inf"}],
      "outputs": {"audio": {"mix.wav": "mix.Output 1"}}
    })json");
    const auto r = renderIn(scratch, scratch.file("patch.json"), {"--allow-nonfinite"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const auto audio = r.audio("mix.wav");
    ASSERT_EQ(audio.frames, 320);
    EXPECT_EQ(audio.at(99, 0), 0.5f);
    EXPECT_EQ(audio.at(100, 0), -INFINITY);
    EXPECT_TRUE(std::isnan(audio.at(200, 0)));
    EXPECT_EQ(audio.at(300, 0), INFINITY);
}

// An empty text is a value like any other, in the inputs and on the timeline.
TEST(Engine, AnEmptyTextIsAValue) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "durationSamples": 256, "blockSize": 64,
      "modules": {"tw": {"library": "Tarnwell"}},
      "inputs": {"tw.Hint": ""},
      "timeline": [{"sample": 128, "pin": "tw.Hint", "value": ""}],
      "outputs": {"log": "log.jsonl"}
    })json");
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "set", "tw.gui.Hint"),
              (std::vector<std::string>{"0=\"\"", "128=\"\""}));
}

// Tickwen feeds Marrowby, whose output gates Tickwen: the loop is broken at Tickwen,
// which hears Marrowby's level one block late.
TEST(Engine, AFeedbackLoopCostsOneBlock) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 32, "durationSamples": 128,
      "modules": {"osc": {"library": "Tickwen"}, "hold": {"library": "Marrowby"}},
      "connections": [["osc.Pulse", "hold.Velocity In"], ["hold.Velocity Out", "osc.Gate"]],
      "outputs": {"audio": {"osc.wav": "osc.Pulse", "hold.wav": "hold.Velocity Out"}}
    })json");
    const auto osc = r.audio("osc.wav");
    const auto hold = r.audio("hold.wav");
    ASSERT_EQ(osc.frames, 128);
    // With no frequency the pulse sits at -0.5 wherever its gate is positive, else 0; the
    // gate it sees at sample i is what Marrowby wrote a block earlier.
    for (int64_t i = 0; i < 128; ++i) {
        const float gate = i < 32 ? 0.0f : hold.at(i - 32, 0);
        ASSERT_EQ(osc.at(i, 0), gate > 0 ? -0.5f : 0.0f) << "sample " << i;
    }
    EXPECT_EQ(hold.at(0, 0), 0.7812f);
    EXPECT_EQ(hold.at(33, 0), -0.5f);  // Marrowby passes the pulse through once it changed
}

// FloatToVolts goes to sleep once its inputs are constant; the host stops calling it and
// holds its output, and a new gain wakes it at the event's block.
TEST(Engine, ASleepingModuleHoldsItsOutputAndWakesOnAnEvent) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 400,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Input 1": 0.5, "mix.Gain 1": 1.0},
      "timeline": [{"sample": 300, "pin": "mix.Gain 1", "value": 0.25}],
      "outputs": {"audio": {"mix.wav": "mix.Output 1"}, "log": "log.jsonl"}
    })json");
    const auto audio = r.audio("mix.wav");
    for (int64_t i = 0; i < audio.frames; ++i) ASSERT_EQ(audio.at(i, 0), i < 300 ? 0.5f : 0.125f) << "sample " << i;
    std::vector<std::string> sleeps;
    for (const auto& line : r.log("log.jsonl"))
        if (line["event"] == "sleep" || line["event"] == "wake")
            sleeps.push_back(line["event"].get<std::string>() + "@" + std::to_string(line["sample"].get<int>()));
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0].rfind("sleep@", 0), 0u);
    EXPECT_EQ(sleeps[1], "wake@288");  // the block that holds sample 300
}

// A GUI value reaches a processor input at the next block start and a processor output
// reaches GUI pins: Capsotte's learn cycle relays both ways and through messages.
TEST(Engine, GuiAndProcessorTalkThroughPinsAndMessages) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 400,
      "modules": {"learn": {"library": "Capsotte"}},
      "connections": [["learn.gui.Note Number To Processor", "learn.processor.Note Number"],
                      ["learn.Note Number Out", "learn.gui.Note Number"]],
      "timeline": [{"sample": 10, "pin": "learn.gui.Learn", "value": 1.0},
                   {"sample": 40, "pin": "learn.MIDI In", "value": "90 3E 40"},
                   {"sample": 50, "pin": "learn.MIDI In", "value": "80 3E 40"},
                   {"sample": 200, "pin": "learn.MIDI In", "value": [144, 62, 127]}],
      "outputs": {"log": "log.jsonl"}
    })json");
    const auto log = r.log("log.jsonl");
    std::vector<std::string> messages;
    for (const auto& line : log)
        if (line["event"] == "message")
            messages.push_back(std::to_string(line["id"].get<int>()) + "@" + std::to_string(line["sample"].get<int>()));
    // Learn request at the turn after sample 10; the Note Off at 50 is reported back at the
    // next turn after the block that holds it.
    EXPECT_EQ(messages, (std::vector<std::string>{"22322@16", "22323@64", "22324@64"}));
    EXPECT_EQ(kvx_test::traceOf(log, "gui", "learn.gui.Note Number To Processor"), (std::vector<std::string>{"64=62"}));
    // The note output announces 0 at startup, so the GUI names note 0 first.
    EXPECT_EQ(kvx_test::traceOf(log, "value", "learn.Note Number Out"), (std::vector<std::string>{"0=0", "64=62"}));
    EXPECT_EQ(kvx_test::traceOf(log, "gui", "learn.gui.Note Name"),
              (std::vector<std::string>{"16=\"C-1\"", "80=\"D4\""}));
    // Only the learned note passes, as a MIDI 2.0 packet at its sample.
    EXPECT_EQ(kvx_test::traceOf(log, "midi", "learn.MIDI Out"),
              (std::vector<std::string>{"200=\"40 90 3E 00 FF FF 00 00\""}));
}

// Two GUI pins that echo every value they receive would answer each other forever; the
// host cuts that loop, names its pins, and finishes the run.
TEST(Engine, GuiPinsThatKeepAnsweringEachOtherAreCutOff) {
    ScratchFolder scratch;
    scratch.write("patch.json", R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 64,
      "modules": {"a": {"library": "Lumbrel"}, "b": {"library": "Lumbrel"}},
      "connections": [["a.Output", "b.Output"]],
      "timeline": [{"sample": 0, "pin": "a.1", "value": true}]
    })json");
    const auto r = renderIn(scratch, scratch.file("patch.json"));
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("kept answering each other in a loop: a.gui.Output -> b.gui.Output -> a.gui.Output"),
              std::string::npos)
        << r.run.err;
}

// A loop that branches (GUI_Hushkin8's gains wired back to its own mute and solo pins: each
// value draws several answers, each answered again) grows as a power of its length long
// before any one chain comes round eight times. The answers one value draws are bounded
// too: the turn ends, the loop is named, and the run goes on.
TEST(Engine, GuiLoopsThatBranchAreCutOffWithinTheTurn) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 32,
      "modules": {"h": {"library": "GUI_Hushkin8"}},
      "parameters": {"press": {"datatype": "bool", "default": true}},
      "connections": [["h.Mute 1", "h.Gain 7"], ["h.Mute 8", "h.Solo 7"], ["h.Solo 1", "h.Mute 4"],
                      ["h.Mute 4", "h.Gain 3"], ["h.Gain 4", "h.Mute 3"], ["h.Mute 1", "h.Gain 6"],
                      ["h.Mute Press 3", "press"]],
      "outputs": {"log": "log.jsonl"}
    })json");
    EXPECT_NE(r.run.err.find("GUI pins kept answering each other in loops that branch: a value of h.gui."),
              std::string::npos)
        << r.run.err;
    EXPECT_NE(r.run.err.find("drew more than 4096 answers (at sample 0)"), std::string::npos) << r.run.err;
    size_t gui = 0;
    for (const auto& line : r.log("log.jsonl")) gui += line["event"] == "gui";
    EXPECT_GT(gui, 100u);
    EXPECT_LT(gui, 5u * 4096u) << "the answers were not bounded";
}

// Many values sent at once are not a loop: a hundred and twenty thousand drags of a knob in
// one block, with nothing connected, each reach the log (once cut off after a hundred
// thousand as "a feedback loop?").
TEST(Engine, ManyValuesAtOnceAreNeverCutOff) {
    // A matter of counting, on paths the other tests take under the sanitizers too, where
    // this many steps cost half a minute.
    if (kvx_test::sanitizerBuild()) GTEST_SKIP() << "counts only; too slow under a sanitizer";
    ScratchFolder scratch;
    constexpr int moves = 120000;
    std::string timeline = R"({"sample": 0, "pointer": "down", "point": [20, 20]})";
    for (int i = 0; i < moves; ++i)
        timeline += std::string(R"(, {"sample": 0, "pointer": "move", "point": [20, )") + (i % 2 ? "10" : "30") + "]}";
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 16,
      "panel": {"size": [40, 40], "skins": ")json" +
                                       std::string(EXAMPLES_DIR) +
                                       R"json(/skins"},
      "modules": {"knob": {"library": "Glimmox", "rect": [0, 0, 40, 40]}},
      "inputs": {"knob.Image": "knob.png", "knob.Value": 0.5},
      "timeline": [)json" + timeline + R"json(],
      "outputs": {"log": "log.jsonl"}
    })json");
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "knob.gui.Value").size(), static_cast<size_t>(moves));
}

// A parameter holds one value for every pin connected to it. Tarnwell sends the choice the
// menu gave and never shows it itself: through the parameter, the host hands it back, so
// the shown text follows; the processor input the parameter feeds hears it at the same
// block start (Quorve pulses on each new value).
TEST(Engine, AParameterHandsWhatAPinSetsToEveryPinConnectedToIt) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 800,
      "panel": {"size": [160, 30]},
      "modules": {"menu": {"library": "Tarnwell", "rect": [0, 0, 160, 30]}, "pulse": {"library": "Quorve"}},
      "parameters": {"choice": {"datatype": "int", "default": 1, "items": "Low,Mid,High"}},
      "connections": [["menu.Choice", "choice"], ["choice", "pulse.Value A"]],
      "inputs": {"menu.Item List": "Low,Mid,High"},
      "timeline": [{"sample": 100, "pointer": "down", "point": [50, 15]},
                   {"sample": 200, "pointer": "up", "point": [50, 15]},
                   {"sample": 300, "menu": 2}],
      "outputs": {"log": "log.jsonl"}
    })json");
    const auto log = r.log("log.jsonl");
    EXPECT_EQ(kvx_test::traceOf(log, "gui", "menu.gui.Item Text"),
              (std::vector<std::string>{"0=\"Mid\"", "304=\"High\""}));
    std::vector<std::string> parameter;
    for (const auto& line : log)
        if (line["event"] == "parameter")
            parameter.push_back(std::to_string(line["sample"].get<int>()) + "=" + line["value"].dump() + " from " +
                                line.value("from", "start"));
    EXPECT_EQ(parameter, (std::vector<std::string>{"0=1 from start", "304=2 from menu.gui.Choice"}));
    // Quorve's first value arms it; the chosen value pulses at the block start that took it.
    EXPECT_EQ(kvx_test::traceOf(log, "value", "pulse.Pulse"),
              (std::vector<std::string>{"0=false", "304=true", "304=false"}));
}

// A parameter keeps its range: a value out of it is held at the nearest end, and every
// pin, the one that sent it included, hears the value held. --set starts it elsewhere.
TEST(Engine, AParameterHoldsItsRangeAndStartsWhereTheCommandLineSays) {
    ScratchFolder scratch;
    scratch.write("patch.json", R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 64,
      "modules": {"relay": {"library": "DSP_Hushkin8", "kinds": [2]}},
      "parameters": {"level": {"datatype": "float", "default": 0.5, "range": [0, 1]}},
      "connections": [["relay.Value In 1", "level"]],
      "timeline": [{"sample": 20, "pin": "relay.Value In 1", "value": 5}],
      "outputs": {"log": "log.jsonl"}
    })json");
    const auto r = renderIn(scratch, scratch.file("patch.json"), {"--set", "level=0.25"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "relay.gui.Value Out 1"),
              (std::vector<std::string>{"0=0.25", "32=5", "32=1"}));

    struct Case {
        std::string setting, says;
    };
    for (const Case& c :
         {Case{"nothing=1", "--set nothing=1: the patch has no parameter \"nothing\"; its parameters: level"},
          Case{"level", "--set level: expected NAME=VALUE"},
          Case{"level=loud", "--set level=loud: expected a number for \"level\" (float)"},
          Case{"level=2", "--set level=2: outside the range of \"level\" (0.0 to 1.0)"}}) {
        const auto refused = renderIn(scratch, scratch.file("patch.json"), {"--set", c.setting});
        EXPECT_EQ(refused.run.status, 2) << refused.run.err;
        EXPECT_NE(refused.run.err.find(c.says), std::string::npos) << refused.run.err;
    }
}

// A value the patch sets on a GUI pin is that pin's value everywhere it is connected: it
// reaches the processor input the pin feeds (at the next block start) and the GUI pins
// connected to it, not only the GUI that owns the pin.
TEST(Engine, GuiValuesSetByThePatchTravelAlongTheirConnections) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 400,
      "modules": {"gate": {"library": "Brannock"}, "or": {"library": "Lumbrel"}},
      "connections": [["gate.gui.Bool A", "gate.processor.Gate"], ["gate.gui.Bool A", "or.1"]],
      "inputs": {"gate.Signal In": 0.5},
      "timeline": [{"sample": 100, "pin": "gate.gui.Bool A", "value": true}],
      "outputs": {"audio": {"gated.wav": "gate.Signal Out"}, "log": "log.jsonl"}
    })json");
    const auto audio = r.audio("gated.wav");
    ASSERT_EQ(audio.frames, 400);
    for (int64_t i = 0; i < audio.frames; ++i)
        ASSERT_EQ(audio.at(i, 0), i < 112 ? 0.0f : 0.5f) << "sample " << i;  // 112: the turn after sample 100
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "or.gui.Output"), std::vector<std::string>{"112=true"});
}

// A control output written as a track of its own: every value it sent, with its sample.
TEST(Engine, ControlOutputsAreWrittenAsTracks) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 1600,
      "modules": {"pulse": {"library": "Quorve"}},
      "inputs": {"pulse.Pulse Length (ms)": 10, "pulse.Value A": 1},
      "timeline": [{"sample": 1000, "pin": "pulse.Value A", "value": 2}],
      "outputs": {"controls": {"pulse.csv": "pulse.Pulse", "tracks/pulse.jsonl": "pulse.Pulse"}}
    })json");
    EXPECT_EQ(kvx_test::readFile(r.folder + "/pulse.csv"), "sample,value\n0,0\n1000,1\n1080,0\n");
    EXPECT_EQ(kvx_test::readFile(r.folder + "/tracks/pulse.jsonl"),
              "{\"sample\":0,\"value\":false}\n{\"sample\":1000,\"value\":true}\n"
              "{\"sample\":1080,\"value\":false}\n");
}

// A GUI that keeps wall-clock time behaves otherwise when the run is not paced: said.
TEST(Engine, GuisThatKeepTimeAreNamedWhenTheRunIsNotPaced) {
    ScratchFolder scratch;
    scratch.write("patch.json", R"json({
      "sampleRate": 8000, "durationSamples": 64,
      "modules": {"clicks": {"library": "Fennick"}}
    })json");
    const auto unpaced = renderIn(scratch, scratch.file("patch.json"));
    EXPECT_EQ(unpaced.run.status, 0) << unpaced.run.err;
    EXPECT_NE(unpaced.run.err.find("warning: clicks: the GUI of \"Fennick\" keeps wall-clock time"), std::string::npos)
        << unpaced.run.err;
    const auto paced = renderIn(scratch, scratch.file("patch.json"), {"--realtime"});
    EXPECT_EQ(paced.run.status, 0) << paced.run.err;
    EXPECT_EQ(paced.run.err.find("warning"), std::string::npos) << paced.run.err;
}

// MIDI messages longer than a TimedEvent holds inline (SysEx, here) cross the engine
// whole: from the timeline into one Echo, and from its output into a second Echo, with
// two long messages at one sample sharing a block's storage. ASan watches the copies.
TEST(Engine, MidiLongerThanAnEventHoldsInlineArrivesWhole) {
    const auto sysex = [](size_t length, uint8_t seed) {
        std::string hex = "F0";
        char byte[4];
        for (size_t i = 1; i + 1 < length; ++i) {
            std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>((seed + i * 7) & 0x7F));
            hex += byte;
        }
        return hex + " F7";
    };
    const std::string nine = sysex(9, 1), twelve = sysex(12, 2), thousand = sysex(1000, 3);
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 256,
      "libraryPath": ")json" + std::string(FIXTURE_KVX_DIR) +
                                       R"json(",
      "modules": {"first": {"library": "HostFixture", "id": "Echo"},
                  "second": {"library": "HostFixture", "id": "Echo"}},
      "connections": [["first.MIDI Out", "second.MIDI In"]],
      "timeline": [{"sample": 5, "pin": "first.MIDI In", "value": ")json" +
                                       nine + R"json("},
                   {"sample": 70, "pin": "first.MIDI In", "value": ")json" +
                                       twelve + R"json("},
                   {"sample": 70, "pin": "first.MIDI In", "value": ")json" +
                                       thousand + R"json("}],
      "outputs": {"log": "log.jsonl"}
    })json");
    const std::vector<std::string> expected{"5=\"" + nine + "\"", "70=\"" + twelve + "\"", "70=\"" + thousand + "\""};
    const auto log = r.log("log.jsonl");
    EXPECT_EQ(kvx_test::traceOf(log, "midi", "first.MIDI Out"), expected);
    EXPECT_EQ(kvx_test::traceOf(log, "midi", "second.MIDI Out"), expected);
}

// While a module sleeps the host holds each output at the last sample it wrote, not the
// first: the fixture writes 1 to 64 in its one block, then asks to sleep.
TEST(Engine, ASleepingModuleHoldsItsLastWrittenSample) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 256,
      "libraryPath": ")json" + std::string(FIXTURE_KVX_DIR) +
                                       R"json(",
      "modules": {"ramp": {"library": "HostFixture", "id": "HoldsLastSample"}},
      "outputs": {"audio": {"ramp.wav": "ramp.Out"}}
    })json");
    const auto audio = r.audio("ramp.wav");
    ASSERT_EQ(audio.frames, 256);
    for (int64_t i = 0; i < audio.frames; ++i)
        ASSERT_EQ(audio.at(i, 0), static_cast<float>(std::min<int64_t>(i + 1, 64))) << "sample " << i;
}

// A drawn GUI gets a graphics host: it is laid out at the size it asks for when created,
// again at the end of the user-interface turn in which it asks for a layout pass (the
// value at 100 arrives at the block start 128), and a reference to the graphics host it
// keeps is a warning once it is destroyed.
TEST(Engine, LaysOutADrawnGuiAndWarnsOfWhatItKeeps) {
    ScratchFolder scratch;
    const auto r = render(scratch, R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 256,
      "libraryPath": ")json" + std::string(FIXTURE_KVX_DIR) +
                                       R"json(",
      "modules": {"probe": {"library": "HostFixture", "id": "LaysOut"}},
      "timeline": [{"sample": 100, "pin": "probe.Width", "value": 50}],
      "outputs": {"log": "log.jsonl"}
    })json");
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "probe.gui.Arranged"),
              (std::vector<std::string>{"0=30", "128=50"}));
    EXPECT_NE(r.run.err.find("probe.gui kept 1 reference(s) to the graphics host after it was destroyed"),
              std::string::npos)
        << r.run.err;
}

}  // namespace

namespace {

// Each kind of input signal reaches an unconnected audio input as written (recorded from
// the input pin itself), and a module hears it: FloatToVolts at gain 1 passes it on.
struct SignalCase {
    const char* name;
    const char* signal;
    std::function<void(const kvxhost::media::AudioData&)> check;  // on the recorded input
};

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, FeedUnconnectedAudioInputs) {
    ScratchFolder scratch;
    {
        kvxhost::media::WavWriter wav(scratch.file("ramp.wav"), 1, 8000);
        std::vector<float> ramp(100);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
        wav.write(ramp.data(), 100);
        wav.commit();
    }
    const auto r = render(scratch, std::string(R"json({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 400,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Gain 1": 1.0, "mix.Input 1": )json") +
                                       GetParam().signal + R"json(},
      "outputs": {"audio": {"in.wav": "mix.Input 1", "out.wav": "mix.Output 1"}}
    })json");
    const auto in = r.audio("in.wav");
    const auto out = r.audio("out.wav");
    ASSERT_EQ(in.frames, 400);
    EXPECT_EQ(in.samples, out.samples) << "the module did not hear its input as written";
    GetParam().check(in);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Signals,
    ::testing::Values(
        SignalCase{"Constant", "0.25", [](const auto& a) { EXPECT_EQ(a.at(399, 0), 0.25f); }},
        SignalCase{"Sine", R"({"sine": 100, "amplitude": 0.5, "offset": 0.1})",
                   [](const auto& a) {
                       for (int64_t i = 0; i < a.frames; ++i)
                           ASSERT_NEAR(a.at(i, 0),
                                       0.1 + 0.5 * std::sin(2 * M_PI * 100.0 * static_cast<double>(i) / 8000.0), 1e-6)
                               << i;
                   }},
        SignalCase{"Noise", R"({"noise": 0.3, "seed": 7})",
                   [](const auto& a) {
                       float lo = 1, hi = -1;
                       for (float s : a.samples) lo = std::min(lo, s), hi = std::max(hi, s);
                       EXPECT_GE(lo, -0.3f);
                       EXPECT_LE(hi, 0.3f);
                       EXPECT_GT(hi - lo, 0.4f);
                   }},
        SignalCase{"Impulses", R"({"impulse": {"samples": 10}, "every": {"samples": 100}, "amplitude": 2})",
                   [](const auto& a) {
                       for (int64_t i = 0; i < a.frames; ++i) ASSERT_EQ(a.at(i, 0), i % 100 == 10 ? 2.0f : 0.0f) << i;
                   }},
        SignalCase{"Steps", R"({"steps": [[0, 0.5], [{"samples": 30}, -0.5], [0.01, 1]]})",
                   [](const auto& a) {
                       for (int64_t i = 0; i < a.frames; ++i)
                           ASSERT_EQ(a.at(i, 0), i < 30 ? 0.5f : (i < 80 ? -0.5f : 1.0f)) << i;
                   }},
        SignalCase{"File", R"({"file": "ramp.wav"})",
                   [](const auto& a) {
                       for (int64_t i = 0; i < a.frames; ++i)
                           ASSERT_EQ(a.at(i, 0), i < 100 ? static_cast<float>(i) / 100.0f : 0.0f) << i;
                   }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
