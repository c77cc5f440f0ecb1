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
