// kvxhost live end to end, headless: what it says when it cannot play, a session on the
// dummy clock with its log, and Ctrl-C ending a session as closing the window does.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "AudioFile.h"
#include "Subprocess.h"

namespace {

using kvx_test::Finished;
using kvx_test::runProgram;
using kvx_test::ScratchFolder;
namespace fs = std::filesystem;

std::string patchIn(const ScratchFolder& scratch) {
    return scratch.write("patch.json", std::string(R"({
      "libraryPath": [")") + KVX_DIR + R"("],
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"pulse": {"library": "Tickwen"}, "mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "connections": [["pulse.Pulse", "mix.Input 1"]],
      "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 22.0, "mix.Gain 1": 1.0},
      "timeline": [{"at": 0.3, "pin": "mix.Gain 1", "value": 0.25}],
      "outputs": {"audio": {"out.wav": ["mix.Output 1"]}}
    })");
}

TEST(LiveCommand, SaysWhyItCannotPlayAndWhatToDo) {
    ScratchFolder scratch;
    const std::string patch = patchIn(scratch);
    const std::string text = kvx_test::readFile(patch);
    // Files --record must leave alone: not recordings, and a name a library would take.
    scratch.write("notes.json", "{\"notes\": 1}\n");
    scratch.write("take-inputs.wav", "someone's audio");
    ::mkdir(scratch.file("lib").c_str(), 0755);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"no display", {patch, "--driver", "dummy"}, {"DISPLAY="}, 2, {"DISPLAY", "xvfb-run"}},
        // The display is asked for before JACK: without either, the display is what is said.
        {"no display, nor a JACK server",
         {patch},
         {"DISPLAY=", "JACK_DEFAULT_SERVER=kvx-none-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"},
         2,
         {"DISPLAY", "xvfb-run"}},
        {"no JACK server",
         {patch, "--no-window"},
         {"JACK_DEFAULT_SERVER=kvx-none-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"},
         2,
         {"--driver dummy", "jackd"}},
        {"a clock for JACK", {patch, "--speed", "2"}, {}, 2, {"--speed", "JACK"}},
        {"the log over the patch",
         {patch, "--driver", "dummy", "--no-window", "--log", patch},
         {},
         1,
         {"cannot write the event log there"}},
        {"the recording over the patch",
         {patch, "--driver", "dummy", "--no-window", "--record", patch},
         {},
         1,
         {"cannot write the session's recording there"}},
        {"the recording over a captured output",
         {patch, "--driver", "dummy", "--no-window", "--record", scratch.file("cap/out.wav"), "--capture",
          scratch.file("cap")},
         {},
         1,
         {"out.wav"}},
        {"two event logs", {patch, "--driver", "dummy", "--log", "a.jsonl", "--capture", "cap"}, {}, 2, {"--capture"}},
        {"the recording over a file that is no recording",
         {patch, "--driver", "dummy", "--no-window", "--record", scratch.file("notes.json")},
         {},
         1,
         {"the file exists and is not a recording of kvxhost live"}},
        {"the recording's inputs over a file that is none",
         {patch, "--driver", "dummy", "--no-window", "--record", scratch.file("take.json")},
         {},
         1,
         {"take-inputs.wav: cannot write the recording's audio inputs there: the file exists and is not the inputs "
          "of a recording"}},
        {"the recording under a library's name",
         {patch, "--driver", "dummy", "--no-window", "--record", scratch.file("lib/Foo.kvx")},
         {},
         1,
         {"it would be named as a library (.kvx)"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{KVXHOST, "live"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished f = runProgram(argv, {{}, c.environment});
        EXPECT_EQ(f.status, c.status) << c.name << ": " << f.err;
        for (const std::string& words : c.said)
            EXPECT_NE(f.err.find(words), std::string::npos) << c.name << ": " << f.err;
    }
    EXPECT_EQ(kvx_test::readFile(patch), text) << "the patch was written over";
    EXPECT_EQ(kvx_test::readFile(scratch.file("notes.json")), "{\"notes\": 1}\n");
    EXPECT_EQ(kvx_test::readFile(scratch.file("take-inputs.wav")), "someone's audio");
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"lib", "notes.json", "patch.json", "take-inputs.wav"}));
    EXPECT_TRUE(ScratchFolder::entriesOf(scratch.file("lib")).empty());
}

// A recording lies beside what it uses in a project's folder: the libraries, the input
// file and what the outside inputs brought are named relative to it, so the folder can
// move (a repository's checkout elsewhere). Recording again replaces the earlier take;
// replayed with --lib-dir, the command line's library is the one loaded, and said.
TEST(LiveCommand, ARecordingMovesWithItsFolderAndReplaysTheLibrariesAsked) {
    ScratchFolder scratch;
    const std::string project = scratch.file("project");
    ::mkdir(project.c_str(), 0755);
    ::mkdir((project + "/lib").c_str(), 0755);
    ::mkdir(scratch.file("fix").c_str(), 0755);
    for (const char* name : {"Tickwen", "DSP_Hushkin8"})
        for (const char* ext : {".kvx", ".json"}) {
            scratch.write(std::string("project/lib/") + name + ext,
                          kvx_test::readFile(std::string(KVX_DIR) + "/" + name + ext));
            scratch.write(std::string("fix/") + name + ext,
                          kvx_test::readFile(std::string(KVX_DIR) + "/" + name + ext));
        }
    {
        const std::vector<float> ramp = [] {
            std::vector<float> r(4800);
            for (size_t k = 0; k < r.size(); ++k) r[k] = static_cast<float>(k) / 4800.0f;
            return r;
        }();
        kvxhost::media::WavWriter in(project + "/in.wav", 1, 48000);
        in.write(ramp.data(), 4800);
        in.commit();
    }
    const std::string fixture = SESSION_FIXTURE_KVX;
    const std::string patch = scratch.write("project/patch.json", std::string(R"({
      "libraryPath": "lib", "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"pulse": {"library": "Tickwen"}, "mix": {"library": "DSP_Hushkin8", "kinds": [0]},
                  "ends": {"library": ")") + fixture + R"(", "rect": [0, 0, 40, 40]}},
      "panel": {"size": [40, 40]},
      "connections": [["pulse.Pulse", "mix.Input 1"]],
      "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 22.0, "mix.Gain 1": 1.0, "mix.Gain 2": 1.0,
                 "mix.Input 2": {"file": "in.wav"}},
      "timeline": [{"at": 0, "snapshot": "at0.png"}],
      "outputs": {"audio": {"out.wav": ["mix.Output 1", "mix.Output 2"]}}
    })");
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(take);
        const Finished f =
            runProgram({KVXHOST, "live", patch, "--driver", "dummy", "--no-window", "--timeline", "--duration", "0.3",
                        "--record", project + "/take.json", "--capture", scratch.file("cap")});
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_NE(f.err.find("loaded " + project + "/lib/Tickwen.kvx"), std::string::npos) << f.err;
    }
    EXPECT_TRUE(kvx_test::readFile(scratch.file("cap/at0.png")).size() > 0) << "the snapshot at 0 was not written";
    const nlohmann::json take = nlohmann::json::parse(kvx_test::readFile(project + "/take.json"));
    EXPECT_EQ(take["recordedFrom"], "patch.json");
    EXPECT_EQ(take["libraryPath"],
              nlohmann::json::parse(R"(["lib", ")" + fixture.substr(0, fixture.rfind('/')) + R"("])"));
    EXPECT_EQ(take["modules"]["ends"]["library"], fixture);
    EXPECT_EQ(take["inputs"]["mix.Input 2"]["file"], "in.wav");
    // Nothing came in on the outside inputs (the dummy driver brings silence): no file of them.
    EXPECT_EQ(take["inputs"]["mix.processor.Input 3"], nlohmann::json::parse(R"({"noise": 0})"));
    EXPECT_EQ(ScratchFolder::entriesOf(project),
              (std::vector<std::string>{"in.wav", "lib", "patch.json", "take.json"}));

    ASSERT_EQ(::rename(project.c_str(), scratch.file("moved").c_str()), 0);
    const Finished replay = runProgram({KVXHOST, "run", scratch.file("moved/take.json"), "-o", scratch.file("replay"),
                                        "--lib-dir", scratch.file("fix")});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.out.find("loaded " + scratch.file("fix/Tickwen.kvx")), std::string::npos) << replay.out;
    const auto captured = kvxhost::media::readAudioFile(scratch.file("cap/out.wav"));
    const auto replayed = kvxhost::media::readAudioFile(scratch.file("replay/out.wav"));
    EXPECT_GE(captured.frames, 14400);
    EXPECT_EQ(captured.frames, take["durationSamples"].get<int64_t>());
    EXPECT_TRUE(captured.samples == replayed.samples) << "the replay differs from the capture";
}

TEST(LiveCommand, PlaysOnTheDummyClockAndWritesTheLogAsRunDoes) {
    ScratchFolder scratch;
    const std::string patch = patchIn(scratch);
    const Finished f = runProgram({KVXHOST, "live", patch, "--driver", "dummy", "--no-window", "--speed", "0",
                                   "--duration", "0.5", "--timeline", "--log", scratch.file("live.jsonl")});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("played 0.50 s of"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("time in the callback by module: pulse "), std::string::npos) << f.out;
    const std::string log = kvx_test::readFile(scratch.file("live.jsonl"));
    EXPECT_NE(log.find(R"({"sample":14400,"event":"set","pin":"mix.Gain 1","value":0.25})"), std::string::npos) << log;
}

// What a live session plays, recorded and captured, is what `run` makes of the recording:
// the patch's own timeline (a GUI's values, a processor's input) lands at the same blocks.
TEST(LiveCommand, ARecordedSessionReplaysToTheSameAudioAndLog) {
    ScratchFolder scratch;
    const std::string patch = scratch.write("patch.json", std::string(R"({
      "libraryPath": [")") + KVX_DIR + R"("],
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"pulse": {"library": "Tickwen"}, "gate": {"library": "Brannock"},
                  "mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "connections": [["pulse.Pulse", "gate.Signal In"], ["gate.Signal Out", "mix.Input 1"],
                      ["gate.gui.Mirror", "gate.Gate"]],
      "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 40.0, "mix.Gain 1": 1.0},
      "timeline": [{"at": 0.0, "pin": "gate.gui.Bool A", "value": true},
                   {"at": 0.21, "pin": "gate.gui.Bool A", "value": false},
                   {"at": 0.33, "pin": "gate.gui.Bool A", "value": true},
                   {"at": 0.4, "pin": "mix.Gain 1", "value": 0.25}],
      "outputs": {"audio": {"out.wav": ["mix.Output 1"]}, "log": "out.jsonl"}
    })");
    const Finished live =
        runProgram({KVXHOST, "live", patch, "--driver", "dummy", "--no-window", "--timeline", "--duration", "0.6",
                    "--period", "128", "--record", scratch.file("session.json"), "--capture", scratch.file("live")});
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.out.find("kvxhost run " + scratch.file("session.json")), std::string::npos) << live.out;
    const Finished replay = runProgram({KVXHOST, "run", scratch.file("session.json"), "-o", scratch.file("replay")});
    ASSERT_EQ(replay.status, 0) << replay.err;
    const Finished audio =
        runProgram({KVXHOST, "diff", scratch.file("live/out.wav"), scratch.file("replay/out.wav"), "--tolerance-db",
                    "-inf", "--peak-tolerance-db", "-inf", "--window-tolerance-db", "-inf"});
    EXPECT_EQ(audio.status, 0) << audio.out;
    EXPECT_NE(audio.out.find("first differing sample: none"), std::string::npos) << audio.out;
    const std::string log = kvx_test::readFile(scratch.file("live/out.jsonl"));
    EXPECT_EQ(log, kvx_test::readFile(scratch.file("replay/out.jsonl")));
    EXPECT_NE(log.find(R"("pin":"gate.gui.Bool A","value":false)"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({"sample":19200,"event":"set","pin":"mix.Gain 1","value":0.25})"), std::string::npos) << log;
}

// Every line of a JSON lines file, parsed; a line cut short fails the test.
std::vector<nlohmann::json> jsonLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(kvx_test::readFile(path));
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << path << ": " << line;
        if (nlohmann::json::accept(line)) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// A file that cannot be written (a file-size limit, as a full disk) stops the capture or
// the log, not the session: each file keeps what was written whole before it, the capture's
// files end together, the audio is what `run` plays, and the session says so and fails.
TEST(LiveCommand, AWriteThatFailsStopsTheCaptureWholeAndTheSessionPlaysOn) {
    ScratchFolder scratch;
    const std::string patch = patchIn(scratch);
    const Finished reference = runProgram({KVXHOST, "run", patch, "-o", scratch.file("run"), "--duration", "3"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const kvxhost::media::AudioData played = kvxhost::media::readAudioFile(scratch.file("run/out.wav"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* limit;  // bytes a file may hold
        std::string said, log;
    };
    // The log's lines at 0 fit, a value set every 10 ms from 0.05 s on soon does not: played
    // at the wall clock's pace, so that they are written at turns of their own.
    nlohmann::json steady = nlohmann::json::parse(kvx_test::readFile(patch));
    for (int k = 0; k < 40; ++k)
        steady["timeline"].push_back({{"at", 0.05 + 0.01 * k}, {"pin", "mix.Gain 1"}, {"value", 0.5 + 0.01 * k}});
    const std::string steadyPatch = scratch.write("steady.json", steady.dump());
    const Case cases[] = {
        {"capture",
         {"--capture", scratch.file("cap"), "--speed", "0", "--duration", "3"},
         "60000",
         "the capture stopped at ",
         scratch.file("cap/log.jsonl")},
        {"log",
         {"--log", scratch.file("live.jsonl"), "--duration", "0.5"},
         "2200",
         "the event log stopped at ",
         scratch.file("live.jsonl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"/usr/bin/prlimit",
                                      std::string("--fsize=") + c.limit,
                                      KVXHOST,
                                      "live",
                                      std::string(c.name) == "log" ? steadyPatch : patch,
                                      "--driver",
                                      "dummy",
                                      "--no-window",
                                      "--timeline"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished f = runProgram(argv);
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_NE(f.out.find("played "), std::string::npos) << f.out;
        const size_t at = f.out.find(c.said + "sample ");
        ASSERT_NE(at, std::string::npos) << f.out;
        const int64_t stopped = std::stoll(f.out.substr(at + c.said.size() + 7));
        EXPECT_NE(f.out.find("File too large", at), std::string::npos) << f.out;
        EXPECT_NE(f.err.find(": cannot write"), std::string::npos) << f.err;
        const std::vector<nlohmann::json> lines = jsonLines(c.log);
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) EXPECT_LT(line["sample"].get<int64_t>(), stopped) << line;
        if (std::string(c.name) != "capture") continue;
        const kvxhost::media::AudioData captured = kvxhost::media::readAudioFile(scratch.file("cap/out.wav"));
        EXPECT_EQ(captured.frames, stopped);
        EXPECT_GT(stopped, 0);
        ASSERT_LE(captured.samples.size(), played.samples.size());
        EXPECT_TRUE(std::equal(captured.samples.begin(), captured.samples.end(), played.samples.begin()));
    }
}

// The recording too stops at its last whole flush when a file of it cannot be written (its
// inputs' audio, here), and what it kept replays.
TEST(LiveCommand, ARecordingThatCannotBeWrittenStopsWholeAndReplays) {
    ScratchFolder scratch;
    const std::string patch = patchIn(scratch);
    const Finished f =
        runProgram({"/usr/bin/prlimit", "--fsize=1000000", KVXHOST, "live", patch, "--driver", "dummy", "--no-window",
                    "--timeline", "--speed", "4", "--duration", "2", "--record", scratch.file("rec.json")});
    EXPECT_EQ(f.status, 1) << f.err;
    const std::string said = "the recording stopped at sample ";
    const size_t at = f.out.find(said);
    ASSERT_NE(at, std::string::npos) << f.out;
    const int64_t stopped = std::stoll(f.out.substr(at + said.size()));
    EXPECT_NE(f.out.find("rec-inputs.wav: cannot write the audio data: File too large", at), std::string::npos)
        << f.out;
    EXPECT_GT(stopped, 0);
    const nlohmann::json recording = nlohmann::json::parse(kvx_test::readFile(scratch.file("rec.json")));
    EXPECT_EQ(recording["durationSamples"].get<int64_t>(), stopped);
    const Finished replay = runProgram({KVXHOST, "run", scratch.file("rec.json"), "-o", scratch.file("replay")});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(kvxhost::media::readAudioFile(scratch.file("replay/out.wav")).frames, stopped);
}

// A session that ends badly (a GUI that crashes, calls exit, or never returns while the
// session is asked to end) leaves its recording as far as it was written, whole: `run`
// replays it. The GUI does so on a wheel turn at 0.4 s, from the patch's own timeline.
TEST(LiveCommand, ASessionThatEndsBadlyLeavesItsRecordingSoFar) {
    struct Case {
        const char* name;
        int notches;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"a GUI that crashes", 1, 128 + SIGSEGV, "crashed with SIGSEGV"},
        {"a GUI that ends the process", 2, 1, "ended the process with exit status 3"},
        {"a GUI that never returns", 3, 1, "its user-interface thread has not come back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sanitizers report a crash their own way, instead of the process guard.
        if (kvx_test::sanitizerBuild() && c.notches == 1) continue;
        ScratchFolder scratch;
        const std::string fixture = SESSION_FIXTURE_KVX;
        const std::string patch = scratch.write("patch.json", std::string(R"({
          "libraryPath": [")") + KVX_DIR + R"("],
          "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
          "modules": {"pulse": {"library": "Tickwen"}, "mix": {"library": "DSP_Hushkin8", "kinds": [0]},
                      "ends": {"library": ")" + fixture + R"(", "rect": [0, 0, 40, 40]}},
          "panel": {"size": [40, 40]},
          "connections": [["pulse.Pulse", "mix.Input 1"]],
          "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 22.0, "mix.Gain 1": 1.0},
          "timeline": [{"at": 0.4, "wheel": )" + std::to_string(120 * c.notches) +
                                                                  R"(, "point": [10, 10]}],
          "outputs": {"audio": {"out.wav": ["mix.Output 1"]}}
        })");
        const Finished f = runProgram({KVXHOST, "live", patch, "--driver", "dummy", "--no-window", "--timeline",
                                       "--duration", "0.6", "--record", scratch.file("rec.json")});
        // ThreadSanitizer ends a process whose library called exit() with threads running
        // with a report of its own, and its own status.
        if (!(kvx_test::sanitizerBuild() && c.notches == 2 && f.status == 66)) {
            EXPECT_EQ(f.status, c.status) << f.err;
        }
        EXPECT_NE(f.err.find(c.said), std::string::npos) << f.err;
        EXPECT_NE(f.err.find("the session's recording so far is in " + scratch.file("rec.json")), std::string::npos)
            << f.err;
        const nlohmann::json recording = nlohmann::json::parse(kvx_test::readFile(scratch.file("rec.json")));
        const int64_t length = recording["durationSamples"].get<int64_t>();
        EXPECT_GT(length, 0);
        EXPECT_LT(length, 19200) << "the recording runs past the wheel turn";
        const Finished replay = runProgram({KVXHOST, "run", scratch.file("rec.json"), "-o", scratch.file("replay")});
        EXPECT_EQ(replay.status, 0) << replay.err;
        EXPECT_EQ(kvxhost::media::readAudioFile(scratch.file("replay/out.wav")).frames, length);
        for (const std::string& entry : scratch.entries()) EXPECT_NE(entry[0], '.') << "left behind: " << entry;
    }
}

TEST(LiveCommand, CtrlCEndsTheSessionWithItsSummaryAndWholeLog) {
    ScratchFolder scratch;
    const std::string patch = patchIn(scratch);
    kvx_test::RunningProgram program(
        {KVXHOST, "live", patch, "--driver", "dummy", "--no-window", "--log", scratch.file("live.jsonl")});
    std::this_thread::sleep_for(std::chrono::milliseconds(kvx_test::sanitizerBuild() ? 3000 : 800));
    program.signal(SIGINT);
    const Finished f = program.finish();
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("played "), std::string::npos) << f.out;
    std::istringstream lines(kvx_test::readFile(scratch.file("live.jsonl")));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    EXPECT_GT(count, 0);
    EXPECT_EQ(scratch.entries().size(), 2u) << "a temporary file was left";
}

}  // namespace

namespace {

// A module that crashes on the audio thread: kvxhost says so, and leaves no half-written
// log behind.
TEST(LiveCommand, AModuleCrashingInTheCallbackIsReportedWithNothingLeftBehind) {
    ScratchFolder scratch;
    const std::string broken = BROKEN_KVX;
    const std::string patch = scratch.write("crash.json", std::string(R"({
      "libraryPath": [")") + broken.substr(0, broken.rfind('/')) +
                                                              R"("],
      "modules": {"bad": {"library": "BrokenFixture", "id": "CrashesAt17"}},
      "outputs": {"audio": {"out.wav": "bad.Out"}}
    })");
    const Finished f = runProgram({KVXHOST, "live", patch, "--driver", "dummy", "--no-window", "--period", "17",
                                   "--log", scratch.file("live.jsonl")});
    EXPECT_NE(f.status, 0);
    // In sanitizer builds the sanitizer's own crash report takes the place of the guard's
    // clean-up, so only its word is checked there.
    if (kvx_test::sanitizerBuild()) return;
    EXPECT_EQ(f.status, 128 + SIGSEGV);
    EXPECT_NE(f.err.find("kvxhost live: crashed with SIGSEGV"), std::string::npos) << f.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"crash.json"}) << "a log or a temporary file was left";
}

}  // namespace

namespace {

// A module whose runBlock never returns: asked to end (its --duration, which it can never
// reach, or Ctrl-C), the session still ends in bounded time, names the module, keeps the
// log of what was played, and leaves no reload folder behind.
TEST(LiveCommand, AModuleThatNeverReturnsDoesNotKeepTheSessionFromEnding) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int signal;  // sent a second in, or 0
    };
    const Case cases[] = {
        {"its duration", {"--duration", "1"}, 0},
        {"Ctrl-C", {}, SIGINT},
        {"SIGTERM", {}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        fs::create_directory(scratch.file("tmp"));
        fs::copy_file(std::string(RELOAD_KVX_DIR) + "/ReloadFixtureHangBlock.kvx", scratch.file("ReloadFixture.kvx"));
        fs::copy_file(std::string(RELOAD_KVX_DIR) + "/ReloadFixtureHangBlock.json", scratch.file("ReloadFixture.json"));
        const std::string patch = scratch.write("patch.json", R"({
          "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
          "modules": {"step": {"library": "ReloadFixture"}},
          "outputs": {"audio": {"out.wav": ["step.Out"]}}
        })");
        std::vector<std::string> argv{KVXHOST,    "live",  patch,
                                      "--driver", "dummy", "--no-window",
                                      "--watch",  "--log", scratch.file("live.jsonl")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        kvx_test::RunningProgram program(argv, {{}, {"TMPDIR=" + scratch.file("tmp")}});
        if (c.signal != 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            program.signal(c.signal);
        }
        const Finished f = program.finish();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(f.status, 1) << f.err;
        // A stuck period ends the session after 3 s; asked to end, it waits 1 s for the period.
        EXPECT_LT(took, kvx_test::sanitizerBuild() ? 30.0 : 10.0);
        EXPECT_NE(f.err.find("step (" + scratch.file("ReloadFixture.kvx") +
                             ": module \"Stepper\" kind 0) has not returned to the audio thread"),
                  std::string::npos)
            << f.err;
        EXPECT_NE(f.out.find("played "), std::string::npos) << f.out;
        EXPECT_TRUE(fs::exists(scratch.file("live.jsonl")));
        EXPECT_TRUE(fs::is_empty(scratch.file("tmp"))) << "the reload folder was left behind";
    }
}

}  // namespace
