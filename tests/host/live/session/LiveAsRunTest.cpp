// What a patch does live is what `run` does with it: the same patch played by `kvxhost run`
// and by `kvxhost live` on the dummy clock (at speed 0 in lockstep with its turns, faster
// than real time otherwise), capturing what it plays, gives the same log, at every edge a
// session has: its end, a log written while the audio thread runs ahead, and the rules the
// engine applies to what a patch means.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Subprocess.h"

namespace {

using kvx_test::Finished;
using kvx_test::runProgram;
using kvx_test::ScratchFolder;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Plays {
    Finished run, live;
    std::vector<std::string> runLog, liveLog;
};

// The patch (sampleRate, blockSize and durationSamples given, the log named "log.jsonl")
// played both ways; live at `speed`.
Plays playBoth(const ScratchFolder& scratch, const nlohmann::json& patch, const std::string& speed = "0") {
    nlohmann::json doc = patch;
    doc["libraryPath"] = KVX_DIR;
    doc["outputs"]["log"] = "log.jsonl";
    const std::string file = scratch.write("patch.json", doc.dump());
    const auto rate = doc["sampleRate"].get<int64_t>();
    const auto samples = doc["durationSamples"].get<int64_t>();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.17g", static_cast<double>(samples) / static_cast<double>(rate));
    Plays plays;
    plays.run = runProgram({KVXHOST, "run", file, "-o", scratch.file("run")});
    plays.live = runProgram({KVXHOST, "live", file, "--driver", "dummy", "--speed", speed, "--no-window", "--timeline",
                             "--rate", std::to_string(rate), "--period", std::to_string(doc["blockSize"].get<int>()),
                             "--duration", duration, "--capture", scratch.file("live"), "-q"});
    plays.runLog = linesOf(kvx_test::readFile(scratch.file("run/log.jsonl")));
    plays.liveLog = linesOf(kvx_test::readFile(scratch.file("live/log.jsonl")));
    return plays;
}

// "sample=value" of each line of the event for the pin, in order.
std::vector<std::string> traceOf(const std::vector<std::string>& log, const std::string& event,
                                 const std::string& pin) {
    std::vector<std::string> trace;
    for (const std::string& text : log) {
        const nlohmann::json line = nlohmann::json::parse(text);
        if (line.value("event", "") != event || line.value("pin", "") != pin) continue;
        trace.push_back(std::to_string(line["sample"].get<int64_t>()) + "=" +
                        (line.contains("value") ? line["value"] : line["bytes"]).dump());
    }
    return trace;
}

// The engine's rules for what a patch means, the same in both hosts (docs/patch-format.md
// says each). A processor connected to its own input hears itself one block later, at the
// same place in the block, as a loop between processors costs one block: Capsotte passes
// note 0 back to itself at samples 10, 74, 138, ... (once at the next block's first sample).
TEST(LiveAsRun, AProcessorConnectedToItselfHearsItselfOneBlockLater) {
    ScratchFolder scratch;
    const Plays plays = playBoth(scratch, nlohmann::json::parse(R"({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 256,
      "modules": {"c": {"library": "Capsotte", "kinds": [0]}},
      "connections": [["c.MIDI Out", "c.MIDI In"]],
      "timeline": [{"sample": 10, "pin": "c.MIDI In", "value": [144, 0, 100]}]
    })"));
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    std::vector<std::string> samples;
    for (const std::string& entry : traceOf(plays.runLog, "midi", "c.MIDI Out"))
        samples.push_back(entry.substr(0, entry.find('=')));
    EXPECT_EQ(samples, (std::vector<std::string>{"10", "74", "138", "202"}));
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// Where only a loop is left to order, it is broken inside the loop: a processor the loop
// feeds, earlier in the patch than the loop's own (the patch's instances in the order of
// their names here), still runs after it and hears it in the same block (it was once taken
// to break the loop, and heard it a block late).
TEST(LiveAsRun, ALoopIsBrokenInsideItAndWhatItFeedsHearsItInTheSameBlock) {
    ScratchFolder scratch;
    const Plays plays = playBoth(scratch, nlohmann::json::parse(R"({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 512,
      "modules": {"a": {"library": "DSP_Hushkin8", "kinds": [0]}, "b": {"library": "DSP_Hushkin8", "kinds": [0]},
                  "c": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "connections": [["b.Output 1", "c.Input 1"], ["c.Output 1", "b.Input 1"],
                      ["b.Output 2", "c.Input 2"], ["c.Output 2", "a.Input 1"]],
      "inputs": {"b.Input 2": {"sine": 440}, "b.Gain 2": 1.0, "c.Gain 2": 1.0, "a.Gain 1": 1.0},
      "outputs": {"audio": {"out.wav": ["c.Output 2", "a.Output 1"]}}
    })"));
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    for (const char* host : {"run", "live"}) {
        SCOPED_TRACE(host);
        const kvxhost::media::AudioData audio =
            kvxhost::media::readAudioFile(scratch.file(host + std::string("/out.wav")));
        ASSERT_EQ(audio.frames, 512);
        int64_t differ = 0;
        for (int64_t f = 0; f < audio.frames; ++f) differ += audio.at(f, 0) != audio.at(f, 1);
        EXPECT_EQ(differ, 0) << "a heard the loop late";
        EXPECT_NE(audio.at(100, 1), 0.0f);
    }
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// A parameter that holds a value sent beyond its range at its bound hands the value it
// holds back, as it does when it moves: the pins the sent value reached (a relay's output,
// and the relay it feeds) end with the parameter's value, not the one it refused.
TEST(LiveAsRun, AParameterAtItsBoundAnswersAValueBeyondIt) {
    ScratchFolder scratch;
    const Plays plays = playBoth(scratch, nlohmann::json::parse(R"({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 256,
      "modules": {"sender": {"library": "DSP_Hushkin8", "kinds": [2]}, "shown": {"library": "DSP_Hushkin8", "kinds": [2]}},
      "parameters": {"level": {"datatype": "float", "default": 0.5, "range": [0, 0.5]}},
      "connections": [["sender.Value Out 1", "level"], ["sender.Value Out 1", "shown.Value In 1"]],
      "timeline": [{"sample": 100, "pin": "sender.Value In 1", "value": 0.75}]
    })"));
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    EXPECT_EQ(traceOf(plays.runLog, "gui", "shown.gui.Value Out 1"),
              (std::vector<std::string>{"0=0.5", "128=0.75", "128=0.5"}));
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// An unchanged value stops at a parameter: Lumbrel sends straight back the value its Output
// is given, the parameter's own, which goes no further (once it went round the loop until
// cut: 17 lines for 2).
TEST(LiveAsRun, AnUnchangedValueStopsAtItsParameter) {
    ScratchFolder scratch;
    const Plays plays = playBoth(scratch, nlohmann::json::parse(R"({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 64,
      "modules": {"or": {"library": "Lumbrel"}},
      "parameters": {"on": {"datatype": "bool", "default": true}},
      "connections": [["or.Output", "on"]]
    })"));
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    EXPECT_EQ(plays.runLog,
              (std::vector<std::string>{R"({"sample":0,"event":"parameter","parameter":"on","value":true})",
                                        R"({"sample":0,"event":"gui","pin":"or.gui.Output","value":true})"}));
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// A loop relayed through many pins of one GUI goes round eight times before it is cut, and
// is named pin by pin: DSP_Hushkin8's GUI relays a value through its eight channels (sixteen
// pins) back to the first, where a parameter held at 0.2 answers 0.25 with 0.2, and the two
// values chase each other round the ring. Counting the rounds by the GUI, not the pin, cut it
// after the first.
TEST(LiveAsRun, ALoopThroughManyPinsOfOneGuiGoesRoundEightTimes) {
    ScratchFolder scratch;
    nlohmann::json patch = nlohmann::json::parse(R"({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 64,
      "modules": {"relay": {"library": "DSP_Hushkin8", "kinds": [2]}},
      "parameters": {"level": {"datatype": "float", "default": 0, "range": [0, 0.2]}},
      "connections": [["relay.Value Out 8", "relay.Value In 1"], ["relay.Value Out 8", "level"]],
      "timeline": [{"sample": 20, "pin": "relay.Value In 1", "value": 0.25}]
    })");
    std::string ring;
    for (int k = 1; k <= 8; ++k) {
        if (k < 8)
            patch["connections"].push_back(
                {"relay.Value Out " + std::to_string(k), "relay.Value In " + std::to_string(k + 1)});
        ring += "relay.gui.Value Out " + std::to_string(k) + " -> ";
    }
    const Plays plays = playBoth(scratch, patch);
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    EXPECT_NE(plays.run.err.find(
                  "kept answering each other in a loop: " + ring +
                  "relay.gui.Value Out 1 (at sample 32); each time round the loop was cut after 8 rounds"),
              std::string::npos)
        << plays.run.err;
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(traceOf(plays.runLog, "gui", "relay.gui.Value Out " + std::to_string(k)).size(), 16u) << k;
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// A processor output a GUI is to hear turns later (Quorve's pulse end, sent with the pulse
// for 240 samples on) waits for its turn whole: the GUI hears false at the block start
// after it (it once reached the GUI empty, its bytes lost while it waited first in line).
TEST(LiveAsRun, AValueAGuiHearsTurnsLaterArrivesWhole) {
    ScratchFolder scratch;
    const Plays plays = playBoth(scratch, nlohmann::json::parse(R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 512,
      "modules": {"q": {"library": "Quorve"}, "b": {"library": "Brannock", "kinds": [2]}},
      "connections": [["q.Pulse", "b.Bool B"]],
      "inputs": {"q.Pulse Length (ms)": 30},
      "timeline": [{"sample": 5, "pin": "q.Value A", "value": 1}, {"sample": 10, "pin": "q.Value A", "value": 2}]
    })json"));
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    EXPECT_EQ(traceOf(plays.runLog, "value", "q.Pulse"), (std::vector<std::string>{"0=false", "10=true", "250=false"}));
    EXPECT_EQ(traceOf(plays.runLog, "gui", "b.gui.Mirror"), (std::vector<std::string>{"64=true", "256=false"}));
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// A popup menu the session leaves open is closed unchosen at its end, and said, as at the
// end of a run.
TEST(LiveAsRun, APopupMenuLeftOpenIsClosedAtTheEndOfTheSession) {
    ScratchFolder scratch;
    const Plays plays = playBoth(scratch, nlohmann::json::parse(R"({
      "sampleRate": 8000, "blockSize": 16, "durationSamples": 160,
      "panel": {"size": [160, 30]},
      "modules": {"menu": {"library": "Tarnwell", "rect": [0, 0, 160, 30]}},
      "inputs": {"menu.Item List": "Low,Mid,High"},
      "timeline": [{"sample": 20, "pointer": "down", "point": [50, 15]},
                   {"sample": 40, "pointer": "up", "point": [50, 15]}]
    })"));
    ASSERT_EQ(plays.run.status, 0) << plays.run.err;
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    const auto closed = [](const std::string& line) {
        return line.find(R"({"sample":160,"event":"warning","text":"the popup menu of menu.gui)") == 0 &&
               line.find("was still open at the end of the run; it is closed unchosen") != std::string::npos;
    };
    EXPECT_EQ(std::count_if(plays.liveLog.begin(), plays.liveLog.end(), closed), 1) << plays.live.err;
    EXPECT_EQ(plays.liveLog, plays.runLog);
}

// Faster than real time and not in lockstep, the user-interface side writes the log while
// the audio thread runs blocks ahead of what it has heard: the log still comes out in sample
// order, with every line the run has (once written out of order as the position passed
// blocks whose records were still on their way).
TEST(LiveAsRun, TheLogIsInSampleOrderWhileTheAudioThreadRunsAhead) {
    ScratchFolder scratch;
    nlohmann::json patch = nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "durationSamples": 38400,
      "modules": {"pulse": {"library": "Tickwen"}, "gate": {"library": "Brannock"},
                  "mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "connections": [["pulse.Pulse", "gate.Signal In"], ["gate.Signal Out", "mix.Input 1"],
                      ["gate.gui.Mirror", "gate.Gate"]],
      "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 100.0}
    })");
    // A value for the processors in every block, and the GUI's switch (logged by the
    // user-interface side as it sets it) every fifth.
    for (int i = 0; i < 600; ++i) {
        patch["timeline"].push_back({{"sample", 64 * i + i % 64}, {"pin", "mix.Gain 1"}, {"value", i % 7}});
        if (i % 5 == 0)
            patch["timeline"].push_back({{"sample", 64 * i}, {"pin", "gate.gui.Bool A"}, {"value", i % 2 == 0}});
    }
    const Plays plays = playBoth(scratch, patch, "100");
    ASSERT_EQ(plays.live.status, 0) << plays.live.err;
    int64_t last = -1;
    size_t backwards = 0;
    for (const std::string& line : plays.liveLog) {
        const int64_t sample = nlohmann::json::parse(line)["sample"].get<int64_t>();
        backwards += sample < last;
        last = std::max(last, sample);
    }
    EXPECT_EQ(backwards, 0u);
    std::vector<std::string> sets;
    for (const std::string& line : plays.liveLog)
        if (line.find(R"("event":"set","pin":"mix.Gain 1")") != std::string::npos) sets.push_back(line);
    EXPECT_EQ(sets.size(), 600u);
}

}  // namespace
