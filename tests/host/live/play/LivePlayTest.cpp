// The live host whole, as a user meets it: the demo panel in a window (a test's own Xvfb,
// played through XTest), the processors on JACK's process thread (a test's own jackd on
// its dummy back end), what they play recorded by the test's own JACK client.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <signal.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <thread>

#include "Canvas.h"
#include "DummyDriver.h"
#include "GenericView.h"
#include "JackDriver.h"
#include "JackServer.h"
#include "JackTestClient.h"
#include "LiveSession.h"
#include "LiveWindow.h"
#include "LoadedLibrary.h"
#include "MadeFolders.h"
#include "PatchOutputs.h"
#include "SessionRecorder.h"
#include "Subprocess.h"
#include "Window.h"
#include "XServer.h"

namespace {

using nlohmann::json;
using namespace kvxhost;

// The demo patch as the live host plays it: no script, the user plays. Capsotte's learn
// switch starts on when asked, so that the first note played is the one it passes.
engine::Patch demoPatch(const kvx_test::ScratchFolder& scratch, int32_t period, bool learning = true) {
    // Loads the demo panel patch, drops its timeline and its outputs, and records only the mixer
    // output and Capsotte's velocity into live.wav; the skins and library path point at the
    // build's folders so the patch loads from the scratch folder.
    json patch = json::parse(kvx_test::readFile(std::string(EXAMPLES_DIR) + "/demo-panel.json"));
    patch.erase("timeline");
    patch.erase("outputs");
    patch["outputs"] = {{"audio", {{"live.wav", {"mix.Output 1", "learn.Velocity"}}}}};
    patch["panel"]["skins"] = std::string(EXAMPLES_DIR) + "/skins";
    patch["libraryPath"] = kvx_test::libraryFolder();
    // The README picture test passes false and leaves this input unset.
    if (learning) patch["inputs"]["learn.gui.Learn"] = 1.0;
    engine::PatchOptions options;
    // Every caller passes 256, the same period its driver or server runs at.
    options.blockSize = period;
    // An hour, far longer than any test here runs.
    options.durationSeconds = 3600;
    return engine::loadPatch(scratch.write("demo.json", patch.dump()), options);
}

// Largest absolute sample in [from, to), with `to` clamped to the recording's length; an empty
// range, or one that starts past the end, gives 0.
float peakOf(const std::vector<float>& samples, size_t from, size_t to) {
    float peak = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Each test gets its own X server, a user driving it and a scratch folder; members are built in
// declaration order, so the server exists before the user connects to its display.
class LivePlay : public ::testing::Test {
protected:
    // Turns the session in 2 ms slices until the time is up; a turn returning false fails the test
    // at once.
    void pump(live::LiveSession& session, std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(session.turn(std::chrono::milliseconds(2)));
    }

    kvx_test::XServer server_;
    kvx_test::XUser user_{server_.display()};
    kvx_test::ScratchFolder scratch_;
};

TEST_F(LivePlay, AKnobDragChangesTheLevelAndAKeyPlaysTheNoteCapsottePasses) {
    // A private JACK server at 48 kHz with 256-frame periods, matching the patch's block size.
    kvx_test::JackServer jack(48000, 256);
    const engine::Patch patch = demoPatch(scratch_, 256);
    engine::EventLog log(scratch_.file("live.jsonl"));
    live::audio::JackDriver driver(jack.name());
    live::audio::AudioDriverConfig config;
    // The driver leaves its ports unconnected; the recording client below connects to them by
    // name.
    config.connectOutputs = false;
    live::LiveSettings settings;
    live::LiveSession session(patch, log, driver, config, settings);
    ASSERT_EQ(session.ports().audioOutputs, (std::vector<std::string>{"mix.Output 1", "learn.Velocity"}));
    session.start();
    // Records both outputs, with room for 60 seconds at 48 kHz.
    kvx_test::JackTestClient recorder(jack.name(), {"kvxhost:mix.Output 1", "kvxhost:learn.Velocity"}, 0, 48000 * 60);
    // 300 ms lets the window appear and the audio start before the pointer moves.
    pump(session, std::chrono::milliseconds(300));
    const auto place = session.nativeWindow()->screenPlace();
    user_.focus(session.nativeWindow()->nativeId());

    // The gain knob, dragged up 24 pixels: 0.5 + 24 x 0.005.
    const size_t beforeDrag = recorder.recorded(0).size();
    user_.moveTo(place.x + 30, place.y + 34);
    pump(session, std::chrono::milliseconds(50));
    user_.press(1);
    // The pointer steps from y 34 to 30, 26 and on to 10, each step held 30 ms so the panel sees
    // every move: 24 pixels in all.
    for (int y = 30; y >= 10; y -= 4) {
        user_.moveTo(place.x + 30, place.y + y);
        pump(session, std::chrono::milliseconds(30));
    }
    user_.release(1);
    pump(session, std::chrono::milliseconds(300));
    // Taken after 300 ms more, so the new gain has reached the recording.
    const size_t afterDrag = recorder.recorded(0).size();

    // Keplow's key under (20, 170): pressed and let go, Capsotte learns its note; pressed
    // again, Capsotte passes it and plays its velocity.
    for (int press = 0; press < 2; ++press) {
        user_.moveTo(place.x + 20, place.y + 170);
        pump(session, std::chrono::milliseconds(50));
        user_.press(1);
        pump(session, std::chrono::milliseconds(200));
        // Only the first press is released, so Capsotte learns the note; the second stays held
        // while its velocity is measured.
        if (press == 0) {
            user_.release(1);
            pump(session, std::chrono::milliseconds(100));
        }
    }
    // The velocity recording's length while the key is still held ends the window checked below.
    const size_t held = recorder.recorded(1).size();
    user_.release(1);
    pump(session, std::chrono::milliseconds(100));
    session.stop();
    const std::vector<float> output = recorder.recorded(0), velocity = recorder.recorded(1);
    // 4800 frames is 100 ms at 48 kHz, the window each peak is taken over; this assertion keeps
    // beforeDrag - 4800 from wrapping below zero.
    ASSERT_GT(beforeDrag, 4800u);
    // The sine of amplitude 0.5 at the knob's gain, before and after.
    EXPECT_NEAR(peakOf(output, beforeDrag - 4800, beforeDrag), 0.25f, 0.01f);
    // 0.5 × (0.5 + 24 × 0.005) = 0.5 × 0.62 = 0.31, against 0.5 × 0.5 = 0.25 before the drag.
    EXPECT_NEAR(peakOf(output, afterDrag - 4800, afterDrag), 0.5f * 0.62f, 0.01f);
    EXPECT_GT(peakOf(velocity, held - 4800, held), 0.1f) << "the note never reached Capsotte";
    EXPECT_EQ(session.status().lost, 0);  // xruns depend on the machine's load: not asserted
}

// The README's picture of the live window: the demo panel as the window shows it.
TEST_F(LivePlay, TheReadmePictureIsWhatTheLiveWindowShows) {
    const engine::Patch patch = demoPatch(scratch_, 256, false);
    engine::EventLog log;
    // The dummy driver needs no server; only the window's pixels matter here.
    live::audio::DummyDriver driver;
    live::audio::AudioDriverConfig config;
    live::LiveSettings settings;
    live::LiveSession session(patch, log, driver, config, settings);
    session.start();
    pump(session, std::chrono::milliseconds(300));
    const auto shot = user_.screenshot(session.nativeWindow()->nativeId());
    session.stop();
    const std::string picture = std::string(EXAMPLES_DIR) + "/live-window.png";
    kvxhost::graphics::writePng(shot, scratch_.file("live.png"));
    // With KVX_UPDATE_GOLDEN set, the new shot replaces the stored picture, so the diff below then
    // compares it with itself.
    if (std::getenv("KVX_UPDATE_GOLDEN") != nullptr)
        std::filesystem::copy_file(scratch_.file("live.png"), picture,
                                   std::filesystem::copy_options::overwrite_existing);
    // Fails if even one pixel differs by more than 2 in any channel.
    const auto diff = kvx_test::runProgram({KVXHOST, "diff", scratch_.file("live.png"), picture,
                                            "--max-channel-difference", "2", "--max-changed-pixels", "0"});
    EXPECT_EQ(diff.status, 0) << "examples/live-window.png is not what the live window shows:\n"
                              << diff.out << diff.err;
}

// A session played by hand (a knob dragged, the wheel on a fader, a note from the driver's
// MIDI input, F12), recorded and captured, replays with `run` to the same audio, log and
// snapshot.
TEST_F(LivePlay, ASessionPlayedByHandReplaysAsItPlayed) {
    // The demo patch again, but with its connection into learn.MIDI In removed so the note comes
    // from the driver's MIDI input, and with the log written as an output.
    json doc = json::parse(kvx_test::readFile(std::string(EXAMPLES_DIR) + "/demo-panel.json"));
    doc.erase("timeline");
    auto& connections = doc["connections"];
    for (size_t i = 0; i < connections.size(); ++i)
        if (connections[i][1] == "learn.MIDI In") connections.erase(i--);  // the driver's MIDI plays it
    doc["outputs"] = {{"audio", {{"live.wav", {"mix.Output 1", "learn.Velocity"}}}}, {"log", "live.jsonl"}};
    doc["panel"]["skins"] = std::string(EXAMPLES_DIR) + "/skins";
    doc["libraryPath"] = kvx_test::libraryFolder();
    engine::PatchOptions options;
    options.blockSize = 256;
    options.durationSeconds = 3600;
    const engine::Patch patch = engine::loadPatch(scratch_.write("demo.json", doc.dump()), options);

    live::SessionRecorder recorder(patch, false);
    kvxhost::media::MadeFolders folders;
    folders.make(scratch_.file("live"));
    engine::PatchOutputs capture(patch, scratch_.file("live"), folders);
    live::audio::DummyDriver driver;
    live::audio::AudioDriverConfig config;
    live::LiveSettings settings;
    settings.recorder = &recorder;
    settings.capture = &capture;
    // The recorder gets 250 ms of lead on each step, so a loaded machine still delivers steps
    // before their block.
    settings.recordAhead = std::chrono::milliseconds(250);  // room for a loaded machine
    // A fixed snapshot name, so the replay writes the same file and the two can be compared.
    settings.snapshotName = [] { return std::string("by-hand.png"); };
    live::LiveSession session(patch, capture.log(), driver, config, settings);
    // Recording starts before the session, with the driver's rate and period and the session's
    // input pins.
    recorder.start(scratch_.file("session.json"), driver.sampleRate(), driver.periodFrames(),
                   session.ports().inputPins);
    // The snapshot compared below, live/by-hand.png, is written into this folder.
    session.engine().setImageFolder(scratch_.file("live"));
    session.start();
    pump(session, std::chrono::milliseconds(300));
    const auto place = session.nativeWindow()->screenPlace();
    user_.focus(session.nativeWindow()->nativeId());

    user_.moveTo(place.x + 30, place.y + 34);  // the gain knob, dragged up
    pump(session, std::chrono::milliseconds(50));
    user_.press(1);
    for (int y = 30; y >= 10; y -= 5) {
        user_.moveTo(place.x + 30, place.y + y);
        pump(session, std::chrono::milliseconds(30));
    }
    user_.release(1);
    // A note on for note 60 at velocity 100, then its note off.
    const uint8_t on[] = {0x90, 60, 100}, off[] = {0x80, 60, 0};
    const int64_t now = driver.framesRun();
    // Both are scheduled past the frames run so far, 9600 frames apart, so they land in periods
    // still to come.
    ASSERT_TRUE(driver.tryInjectMidi(0, on, 3, now + 4801));
    ASSERT_TRUE(driver.tryInjectMidi(0, off, 3, now + 14401));
    user_.moveTo(place.x + 240, place.y + 50);  // the fader, turned by the wheel
    pump(session, std::chrono::milliseconds(50));
    // X button 4 is the wheel turned up; each press and release is one notch.
    for (int notch = 0; notch < 3; ++notch) {
        user_.press(4);
        user_.release(4);
        pump(session, std::chrono::milliseconds(30));
    }
    // F12 takes the snapshot that the timeline must record.
    user_.key("F12", true);
    user_.key("F12", false);
    pump(session, std::chrono::milliseconds(500));
    session.stop();
    // A late step would have reached the processors after its block, and the replay could not
    // match.
    ASSERT_EQ(session.status().late, 0) << "a step reached the processors after its block";
    engine::PatchOptions check;
    check.libraryFolders.push_back(KVX_DIR);
    // The recorder's files, checked against the library folder, are committed together with the
    // engine's images.
    std::vector<kvxhost::media::OutputFile*> files = recorder.finish(session.position(), check);
    for (auto* image : session.engine().images()) files.push_back(image);
    capture.commitWhole(files);
    folders.keep();

    const json recorded = json::parse(kvx_test::readFile(scratch_.file("session.json")));
    std::set<std::string> kinds;
    // Each of the five entry kinds must appear at least once in the recorded timeline.
    for (const auto& entry : recorded["timeline"])
        for (const char* kind : {"pointer", "wheel", "hover", "snapshot", "pin"})
            if (entry.contains(kind)) kinds.insert(kind);
    EXPECT_EQ(kinds, (std::set<std::string>{"pointer", "wheel", "hover", "snapshot", "pin"})) << recorded.dump(1);

    // The recorded session replayed offline by the program into its own folder.
    const auto replay =
        kvx_test::runProgram({KVXHOST, "run", scratch_.file("session.json"), "-o", scratch_.file("replay")});
    ASSERT_EQ(replay.status, 0) << replay.err;
    // Tolerances of -inf allow no difference at all between live and replayed audio.
    const auto audio = kvx_test::runProgram({KVXHOST, "diff", scratch_.file("live/live.wav"),
                                             scratch_.file("replay/live.wav"), "--tolerance-db", "-inf",
                                             "--peak-tolerance-db", "-inf", "--window-tolerance-db", "-inf"});
    EXPECT_EQ(audio.status, 0) << audio.out;
    const auto picture =
        kvx_test::runProgram({KVXHOST, "diff", scratch_.file("live/by-hand.png"), scratch_.file("replay/by-hand.png")});
    EXPECT_EQ(picture.status, 0) << picture.out;
    const std::string log = kvx_test::readFile(scratch_.file("live/live.jsonl"));
    // The live log and the replayed log must be byte for byte the same.
    EXPECT_EQ(log, kvx_test::readFile(scratch_.file("replay/live.jsonl")));
    // 0x90 60 100 is written in hex as 90 3C 64: the injected note reached the pin.
    EXPECT_NE(log.find(R"("event":"set","pin":"learn.MIDI In","bytes":"90 3C 64")"), std::string::npos) << log;
}

}  // namespace

namespace {

// The JACK server ending under a session: kvxhost says so and ends cleanly, with its log
// whole and nothing left behind.
TEST(LivePlayServer, GoingAwayEndsTheSessionSayingSoWithTheLogWhole) {
    kvx_test::ScratchFolder scratch;
    kvx_test::JackServer jack(48000, 256);
    json patch = json::parse(kvx_test::readFile(std::string(EXAMPLES_DIR) + "/hushkin-session.json"));
    patch["libraryPath"] = kvx_test::libraryFolder();
    patch.erase("outputs");
    patch["outputs"] = {{"audio", {{"live.wav", {"mix.Output 1"}}}}};
    const std::string file = scratch.write("hushkin.json", patch.dump());
    // The live host runs as its own process, without a window or automatic connections, in the
    // test server's environment.
    kvx_test::RunningProgram program({KVXHOST, "live", file, "--no-window", "--no-connect", "--log",
                                      scratch.file("live.jsonl")},
                                     {{}, {jack.environment()}});
    // Sanitizer builds start more slowly, so they get three seconds instead of one before the
    // server is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(kvx_test::sanitizerBuild() ? 3000 : 1000));
    jack.kill(SIGTERM);
    const kvx_test::Finished f = program.finish();
    // Exit status 1, with the ending named on stderr and the played summary on stdout.
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find("the session ended: "), std::string::npos) << f.err;
    EXPECT_NE(f.out.find("played "), std::string::npos) << f.out;
    std::istringstream lines(kvx_test::readFile(scratch.file("live.jsonl")));
    int count = 0;
    // Every log line must parse as JSON, so no line was cut short.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(json::accept(line)) << line;
    EXPECT_GT(count, 0);
    // Only the patch file and the log remain in the scratch folder.
    EXPECT_EQ(scratch.entries().size(), 2u) << "a temporary file was left";
}

}  // namespace

namespace {

// A GUI that does not draw, played through the generic view: a click on one of its inputs
// reaches it, and what it answers on its outputs shows in their rows.
TEST(LivePlayView, SetsAnInvisibleGuisInputAndShowsWhatItAnswers) {
    kvx_test::XServer server;
    kvx_test::XUser user(server.display());
    kvx_test::ScratchFolder scratch;
    // A patch with one module, GUI_Hushkin8, so the generic view stands in for a drawn panel.
    const json patch = {{"libraryPath", kvx_test::libraryFolder()},
                        {"modules", {{"panel", {{"library", "GUI_Hushkin8"}}}}}};
    engine::PatchOptions options;
    options.durationSeconds = 3600;
    const engine::Patch loaded = engine::loadPatch(scratch.write("view.json", patch.dump()), options);
    engine::EventLog log;
    live::audio::DummyDriver driver;
    live::LiveSession session(loaded, log, driver, {}, {});
    session.start();
    // 150 ms of turning; a turn returning false fails the test.
    const auto pump = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(session.turn(std::chrono::milliseconds(2)));
    };
    pump();
    live::GenericView* view = session.genericView();
    ASSERT_NE(view, nullptr);
    // Index of the row with that label; a missing label is recorded as a failure and gives row 0
    // so the test can go on.
    const auto rowOf = [&](const std::string& label) {
        const auto& rows = view->rows();
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].label == label) return r;
        ADD_FAILURE() << "no row for " << label;
        return size_t{0};
    };
    const size_t clear = rowOf("panel.gui.Clear Mutes"), gain = rowOf("panel.gui.Gain 1");
    // Gain 1 is an output the GUI answers on, shown read-only; Clear Mutes is an input the user
    // can set.
    EXPECT_TRUE(view->rows()[gain].readOnly);
    EXPECT_FALSE(view->rows()[clear].readOnly);
    EXPECT_EQ(view->rows()[gain].value, 0.0);  // silent until a clear, press or gain pin is notified
    const auto place = session.nativeWindow()->screenPlace();
    const gmpi::Rect box = view->controlRect(clear);
    // The middle of the Clear Mutes control, offset by the window's place on screen.
    user.moveTo(place.x + static_cast<int>((box.left + box.right) / 2),
                place.y + static_cast<int>((box.top + box.bottom) / 2));
    user.press(1);
    user.release(1);
    pump();
    EXPECT_EQ(view->rows()[clear].value, 1.0);
    // Setting Clear Mutes made the GUI answer 1 on Gain 1, and the view showed it.
    EXPECT_EQ(view->rows()[gain].value, 1.0) << "the GUI's answer did not show";
}

// The typing keys say what they play (the title) where the patch has a MIDI input nothing
// feeds, and that they play nothing where it has none.
TEST(LivePlayView, TheTypingKeysSayWhatTheyPlayOrThatTheyPlayNothing) {
    struct Case {
        const char* what;
        json modules;
        std::string title, said;
    };
    const Case cases[] = {
        {"an unfed MIDI input", {{"learn", {{"library", "Capsotte"}, {"kinds", {0}}}}}, "keys a..k: C5..C6", ""},
        {"none", {{"panel", {{"library", "GUI_Hushkin8"}}}}, "", "they play nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx_test::XServer server;
        kvx_test::XUser user(server.display());
        kvx_test::ScratchFolder scratch;
        const json patch = {{"libraryPath", KVX_DIR}, {"modules", c.modules}};
        engine::PatchOptions options;
        options.durationSeconds = 3600;
        const engine::Patch loaded = engine::loadPatch(scratch.write("keys.json", patch.dump()), options);
        engine::EventLog log;
        live::audio::DummyDriver driver;
        std::string said;
        live::LiveSettings settings;
        // Collects everything the session says, one line per message.
        settings.say = [&](const std::string& text) { said += text + "\n"; };
        live::LiveSession session(loaded, log, driver, {}, settings);
        session.start();
        const auto pump = [&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
            while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(session.turn(std::chrono::milliseconds(2)));
        };
        pump();
        user.focus(session.nativeWindow()->nativeId());
        // x lies outside the a..k keys and a lies inside them.
        user.key("x", true);
        user.key("x", false);
        user.key("a", true);
        user.key("a", false);
        pump();
        const std::string title = user.title(session.nativeWindow()->nativeId());
        // An empty expected title means the title must not mention the keys; an empty expected
        // message skips that check.
        if (!c.title.empty()) {
            EXPECT_NE(title.find(c.title), std::string::npos) << title;
            EXPECT_EQ(said.find("they play nothing"), std::string::npos) << said;
        } else {
            EXPECT_EQ(title.find("keys a..k"), std::string::npos) << title;
        }
        if (!c.said.empty()) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
    }
}

}  // namespace

namespace {

// The server changing its period under a session: the session ends, saying why, since the
// patch runs at the period it was set up for.
TEST(LivePlayServer, ChangingThePeriodEndsTheSessionSayingSo) {
    kvx_test::ScratchFolder scratch;
    kvx_test::JackServer jack(48000, 256);
    json patch = json::parse(kvx_test::readFile(std::string(EXAMPLES_DIR) + "/hushkin-session.json"));
    patch["libraryPath"] = kvx_test::libraryFolder();
    // Without a timeline, only the period change can end the session.
    patch.erase("timeline");
    engine::PatchOptions options;
    options.blockSize = 256;
    options.durationSeconds = 3600;
    const engine::Patch loaded = engine::loadPatch(scratch.write("hushkin.json", patch.dump()), options);
    engine::EventLog log;
    live::audio::JackDriver driver(jack.name());
    live::audio::AudioDriverConfig config;
    config.connectOutputs = false;
    live::LiveSettings settings;
    settings.showWindow = false;
    std::vector<std::string> said;
    settings.say = [&](const std::string& text) { said.push_back(text); };
    live::LiveSession session(loaded, log, driver, config, settings);
    session.start();
    // A second client asks the server for 512-frame periods, twice the 256 the patch was loaded
    // with.
    jack_client_t* other = kvx_test::openTestClient(jack.name(), "changer");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(jack_set_buffer_size(other, 512), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) ended = !session.turn(std::chrono::milliseconds(5));
    jack_client_close(other);
    session.stop();
    EXPECT_TRUE(ended) << "the session went on at another period";
    // The session ended on its own, not as asked, with the new period in its reason and said once.
    EXPECT_FALSE(session.endedAsAsked());
    EXPECT_NE(session.endReason().find("512"), std::string::npos) << session.endReason();
    EXPECT_EQ(said.size(), 1u);
}

}  // namespace
