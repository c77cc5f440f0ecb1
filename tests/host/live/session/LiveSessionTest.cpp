// The session headless on the dummy driver, through the built libraries: the live audio
// thread plays what the offline engine plays, MIDI from the driver reaches the patch, and
// the watch names a module's own function that allocates on the audio thread.
#include "LiveSession.h"
#include "MadeFolders.h"
#include "PatchOutputs.h"
#include "SessionRecorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "AudioFile.h"
#include "DummyDriver.h"
#include "RealTimeGuard.h"
#include "Subprocess.h"
#include "SyscallWatch.h"

namespace {

using kvx_test::ScratchFolder;
using namespace kvxhost;

// Processors only, with values that change during the run: nothing depends on when the
// user-interface thread happens to turn.
nlohmann::json mixPatch() {
    return nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"pulse": {"library": "Tickwen"}, "mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "connections": [["pulse.Pulse", "mix.Input 1"]],
      "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 22.0, "mix.Input 3": {"sine": 440, "amplitude": 0.5},
                 "mix.Gain 1": 1.0, "mix.Gain 3": 0.5},
      "timeline": [{"at": 0.3, "pin": "mix.Gain 1", "value": 0.25}, {"at": 0.61, "pin": "mix.Gain 3", "value": 1.0}],
      "outputs": {"audio": {"out.wav": ["mix.Output 1", "mix.Output 3"]}}
    })");
}

engine::Patch load(const ScratchFolder& scratch, const nlohmann::json& patch, int32_t blockSize, double seconds) {
    engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    options.blockSize = blockSize;
    options.durationSeconds = seconds;
    return engine::loadPatch(scratch.write("patch.json", patch.dump()), options);
}

// Plays the patch on the dummy clock until it stops itself; answers the session's status.
struct Played {
    live::LiveStatus status;
    std::vector<std::vector<float>> outputs;
    std::vector<std::string> said;
    int64_t position = 0;
};

// recordInto: a folder to record and capture the session in, as --record and --capture do.
Played play(const engine::Patch& patch, engine::EventLog& log, live::audio::DummyClock clock, int32_t period,
            const std::function<void(live::audio::DummyDriver&)>& meanwhile = {}, const std::string& recordInto = "") {
    Played played;
    live::audio::DummyDriver driver(clock);
    live::audio::AudioDriverConfig config;
    config.periodFrames = period;
    config.sampleRate = static_cast<int32_t>(patch.sampleRate);
    live::LiveSettings settings;
    settings.showWindow = false;
    settings.say = [&](const std::string& text) { played.said.push_back(text); };
    std::unique_ptr<live::SessionRecorder> recorder;
    std::unique_ptr<media::MadeFolders> folders;
    std::unique_ptr<engine::PatchOutputs> capture;
    if (!recordInto.empty()) {
        recorder = std::make_unique<live::SessionRecorder>(patch, false);
        folders = std::make_unique<media::MadeFolders>();
        folders->make(recordInto);
        capture = std::make_unique<engine::PatchOutputs>(patch, recordInto, *folders);
        settings.recorder = recorder.get();
        settings.capture = capture.get();
    }
    {
        live::LiveSession session(patch, log, driver, config, settings);
        if (meanwhile) meanwhile(driver);
        session.start();
        while (session.turn(std::chrono::milliseconds(2))) {
        }
        session.stop();
        played.status = session.status();
        played.position = session.position();
        for (size_t o = 0; o < session.ports().audioOutputs.size(); ++o)
            played.outputs.push_back(driver.recorded(static_cast<int32_t>(o)));
    }
    return played;
}

void checkPlayed(const Played& live, const std::vector<std::vector<float>>& offline);

TEST(LiveSession, PlaysSampleForSampleWhatTheOfflineEnginePlays) {
    ScratchFolder scratch;
    const engine::Patch patch = load(scratch, mixPatch(), 64, 1.0);
    std::vector<std::vector<float>> offline(2);
    {
        engine::EventLog log;
        engine::Engine engine(patch, log);
        while (engine.step())
            for (size_t c = 0; c < 2; ++c) {
                const float* buffer = engine.audioBuffer(patch.audioOutputs[0].pins[c]);
                offline[c].insert(offline[c].end(), buffer, buffer + engine.lastBlockCount());
            }
    }
    // Recording and capturing too, the audio thread neither allocates nor waits.
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        engine::EventLog log;
        live::audio::DummyClock clock;
        clock.speed = 0;  // as fast as it goes
        clock.frameLimit = patch.durationSamples;
        clock.recordFrames = patch.durationSamples;
        const Played live = play(patch, log, clock, 64, {}, recording ? scratch.file("recorded") : "");
        checkPlayed(live, offline);
    }
}

void checkPlayed(const Played& live, const std::vector<std::vector<float>>& offline) {
    ASSERT_EQ(live.outputs.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(live.outputs[c].size(), offline[c].size());
        size_t differ = 0;
        for (size_t s = 0; s < offline[c].size(); ++s) differ += live.outputs[c][s] != offline[c][s];
        EXPECT_EQ(differ, 0u) << "channel " << c;
    }
    EXPECT_EQ(live.status.xruns, 0);
    EXPECT_EQ(live.status.lost, 0);
    if (realtime::available()) {
        EXPECT_EQ(live.status.violations, 0) << (live.said.empty() ? "" : live.said[0]);
    }
    ASSERT_EQ(live.status.moduleShares.size(), 2u);
    for (const auto& [name, share] : live.status.moduleShares) EXPECT_GT(share, 0.0) << name;
}

TEST(LiveSession, PlaysTenMinutesOfAudioInAFewSecondsOnTheDummyClock) {
    ScratchFolder scratch;
    const engine::Patch patch = load(scratch, mixPatch(), 256, 600.0);
    engine::EventLog log;
    live::audio::DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = patch.durationSamples;
    const auto started = std::chrono::steady_clock::now();
    const Played live = play(patch, log, clock, 256);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(live.position, patch.durationSamples);
    EXPECT_EQ(live.status.periods, patch.durationSamples / 256);
    EXPECT_LT(seconds, kvx_test::sanitizerBuild() ? 300.0 : 60.0);
    if (realtime::available()) {
        EXPECT_EQ(live.status.violations, 0);
    }
}

TEST(LiveSession, MidiFromTheDriverReachesTheUnfedMidiInput) {
    ScratchFolder scratch;
    // Capsotte learns the note of the first Note Off once its learn switch is on, and says so.
    const auto patch = load(scratch, nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"learn": {"library": "Capsotte"}},
      "connections": [["learn.gui.Note Number To Processor", "learn.processor.Note Number"],
                      ["learn.Note Number Out", "learn.gui.Note Number"]],
      "inputs": {"learn.gui.Learn": 1.0}
    })"),
                            64, 1.0);
    engine::EventLog log(scratch.file("log.jsonl"));
    live::audio::DummyClock clock;
    clock.speed = 4;  // slow enough for the user-interface turns to pass the switch on first
    clock.frameLimit = patch.durationSamples;
    const uint8_t on[] = {0x90, 67, 100}, off[] = {0x80, 67, 0};
    play(patch, log, clock, 64, [&](live::audio::DummyDriver& driver) {
        EXPECT_TRUE(driver.tryInjectMidi(0, on, 3, 24000));
        EXPECT_TRUE(driver.tryInjectMidi(0, off, 3, 26400));
    });
    log.commit();
    std::istringstream lines(kvx_test::readFile(scratch.file("log.jsonl")));
    bool learned = false;
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        if (event.value("pin", "") == "learn.Note Number Out" && event["value"] == 67) {
            learned = true;
            EXPECT_GE(event["sample"].get<int64_t>(), 26400);
        }
    }
    EXPECT_TRUE(learned) << "the note never reached Capsotte";
}

// The user-interface side turns at sample 0 until the first period has run: the patch's
// GUI inputs reach the GUIs once, not at each of those turns.
TEST(LiveSession, TurnsBeforeTheFirstPeriodSetTheGuiInputsOnce) {
    ScratchFolder scratch;
    const auto patch = load(scratch, nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"learn": {"library": "Capsotte"}},
      "inputs": {"learn.gui.Learn": 1.0}
    })"),
                            64, 1.0);
    engine::EventLog log(scratch.file("log.jsonl"));
    {
        live::audio::DummyDriver driver;
        live::audio::AudioDriverConfig config;
        config.periodFrames = 64;
        live::LiveSettings settings;
        settings.showWindow = false;
        live::LiveSession session(patch, log, driver, config, settings);
        for (int turn = 0; turn < 5; ++turn) session.turn(std::chrono::milliseconds(0));
        session.stop();
    }
    log.commit();
    const std::string text = kvx_test::readFile(scratch.file("log.jsonl"));
    size_t sets = 0;
    for (size_t at = text.find(R"("event":"set","pin":"learn.gui.Learn")"); at != std::string::npos;
         at = text.find(R"("event":"set","pin":"learn.gui.Learn")", at + 1))
        ++sets;
    EXPECT_EQ(sets, 1u) << text;
}

TEST(LiveSession, TheWatchNamesTheModulesFunctionThatAllocatesOnTheAudioThread) {
    if (!realtime::available()) GTEST_SKIP() << "the watch's hooks are compiled out in sanitizer builds";
    ScratchFolder scratch;
    const auto patch = load(scratch,
                            nlohmann::json::parse(std::string(R"({
      "libraryPath": [")") + std::string(BROKEN_KVX).substr(0, std::string(BROKEN_KVX).rfind('/')) +
                                                  R"("],
      "sampleRate": 48000, "blockSize": 64, "duration": 0.1,
      "modules": {"bad": {"library": "BrokenFixture", "id": "AllocatesInRunBlock"}},
      "outputs": {"audio": {"out.wav": "bad.Out"}}
    })"),
                            64, 0.1);
    engine::EventLog log;
    live::audio::DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = patch.durationSamples;
    const Played live = play(patch, log, clock, 64);
    EXPECT_GE(live.status.violations, live.status.periods);  // every period allocates
    ASSERT_EQ(live.status.found.size(), 1u) << "one place, reported once";
    EXPECT_NE(live.status.found[0].find("BrokenFixture.kvx: fault at BrokenFixture.cpp"), std::string::npos)
        << live.status.found[0];
    ASSERT_FALSE(live.said.empty());
    EXPECT_EQ(live.said[0], live.status.found[0]);
}

// What the user does while a session is recorded (values on a GUI pin and a processor
// input, notes on the typing keys) and the MIDI the driver brings, replayed by `run` from
// the recording: the same audio, sample for sample, and the same log, line for line.
TEST(LiveSession, WhatTheUserDidReplaysToTheSameAudioAndLog) {
    ScratchFolder scratch;
    const engine::Patch patch = load(scratch, nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"pulse": {"library": "Tickwen"}, "gate": {"library": "Brannock"},
                  "mix": {"library": "DSP_Hushkin8", "kinds": [0]}, "learn": {"library": "Capsotte", "kinds": [0]}},
      "connections": [["pulse.Pulse", "gate.Signal In"], ["gate.Signal Out", "mix.Input 1"],
                      ["gate.gui.Mirror", "gate.Gate"]],
      "inputs": {"pulse.Gate": 1.0, "pulse.Frequency": 40.0, "mix.Gain 1": 1.0, "gate.gui.Bool A": true,
                 "learn.Note Number": 60},
      "outputs": {"audio": {"out.wav": ["mix.Output 1", "learn.Velocity"]}, "log": "out.jsonl"}
    })"),
                                     64, 1.0);
    const auto pin = [&](const char* instance, engine::Side side, int32_t index, gmpi::PinDatatype type,
                         const char* label) {
        engine::Endpoint e;
        for (size_t i = 0; i < patch.instances.size(); ++i)
            if (patch.instances[i].name == instance) e.instance = static_cast<int32_t>(i);
        e.side = side;
        e.index = index;
        e.type = type;
        e.label = label;
        return e;
    };
    const engine::Endpoint boolA = pin("gate", engine::Side::gui, 1, gmpi::DATATYPE_BOOL, "gate.gui.Bool A");
    const engine::Endpoint gain = pin("mix", engine::Side::processor, 0, gmpi::DATATYPE_FLOAT, "mix.Gain 1");
    const auto floatBytes = [](float f) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };

    engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    {
        live::SessionRecorder recorder(patch, false);
        media::MadeFolders folders;
        folders.make(scratch.file("live"));
        engine::PatchOutputs capture(patch, scratch.file("live"), folders);
        live::audio::DummyClock clock;
        clock.frameLimit = 38400;  // 0.8 s, at the wall clock's pace
        live::audio::DummyDriver driver(clock);
        live::audio::AudioDriverConfig config;
        config.periodFrames = 64;
        live::LiveSettings settings;
        settings.showWindow = false;
        settings.recorder = &recorder;
        settings.capture = &capture;
        settings.recordAhead = std::chrono::milliseconds(200);  // room for a busy machine's turns
        std::vector<media::OutputFile*> files;
        {
            live::LiveSession session(patch, capture.log(), driver, config, settings);
            recorder.start(scratch.file("session.json"), 48000, 64, session.ports().inputPins);
            const uint8_t on[] = {0x90, 60, 90}, off[] = {0x80, 60, 0};
            ASSERT_TRUE(driver.tryInjectMidi(0, on, 3, 9000));
            ASSERT_TRUE(driver.tryInjectMidi(0, off, 3, 12800));
            session.start();
            struct Action {
                int64_t after;  // once the audio side has played this far
                std::function<void()> act;
            };
            const std::vector<Action> actions{
                {4000, [&] { session.setValue(boolA, {0}); }},
                {6000, [&] { session.setValue(gain, floatBytes(0.25f)); }},
                {7000, [&] { session.setValue(boolA, {1}); }},
                {15000, [&] { session.playMidi({0x90, 60, 110}); }},
                {19000, [&] { session.playMidi({0x80, 60, 0}); }},
                {21000, [&] { session.setValue(gain, floatBytes(0.5f)); }},
            };
            size_t next = 0;
            while (session.turn(std::chrono::milliseconds(2)))
                while (next < actions.size() && session.position() >= actions[next].after) actions[next++].act();
            session.stop();
            EXPECT_EQ(next, actions.size());
            EXPECT_EQ(session.status().late, 0);
            files = recorder.finish(session.position(), options);
        }
        EXPECT_EQ(recorder.size(), 6u + 2u);
        capture.commitWhole(files);
    }
    const auto replay = kvx_test::runProgram(
        {KVXHOST, "run", scratch.file("session.json"), "-o", scratch.file("replay"), "--lib-dir", KVX_DIR});
    ASSERT_EQ(replay.status, 0) << replay.err;
    const media::AudioData live = media::readAudioFile(scratch.file("live/out.wav"));
    const media::AudioData offline = media::readAudioFile(scratch.file("replay/out.wav"));
    EXPECT_EQ(live.frames, offline.frames);
    EXPECT_TRUE(live.samples == offline.samples) << "the replay's audio differs";
    const std::string log = kvx_test::readFile(scratch.file("live/out.jsonl"));
    EXPECT_EQ(log, kvx_test::readFile(scratch.file("replay/out.jsonl")));
    for (const char* line :
         {R"("event":"set","pin":"gate.gui.Bool A","value":false)", R"("event":"set","pin":"mix.Gain 1","value":0.25)",
          R"("pin":"learn.MIDI In","bytes":"90 3C 6E")", R"("pin":"learn.MIDI In","bytes":"90 3C 5A")"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The dummy driver, its callback watched by the system call watch: a call that can block
// (file I/O among them) made inside a period is caught with its stack. The filter stays
// with a thread for good, and a thread's own end makes calls with every signal blocked,
// which the filter would turn into the end of the process: so the periods run on a thread
// of the watch's own that lives as long as the process, the driver's thread waiting for
// each of them.
class SyscallWatchedDriver final : public live::audio::AudioDriver {
public:
    explicit SyscallWatchedDriver(live::audio::DummyClock clock) : driver_(clock) {}
    const char* name() const override { return driver_.name(); }
    void open(const live::audio::AudioDriverConfig& config) override { driver_.open(config); }
    int32_t sampleRate() const override { return driver_.sampleRate(); }
    int32_t periodFrames() const override { return driver_.periodFrames(); }
    void start(std::shared_ptr<live::audio::AudioCallback> callback) override {
        watched_ = std::make_shared<Watched>(std::move(callback));
        std::thread([watched = watched_] { watched->serve(); }).detach();
        driver_.start(watched_);
    }
    void stop() noexcept override { driver_.stop(); }
    void close() noexcept override { driver_.close(); }
    std::vector<live::audio::DriverEvent> pollEvents() override { return driver_.pollEvents(); }
    std::vector<float> recorded(int32_t output) const { return driver_.recorded(output); }

    struct Watched final : live::audio::AudioCallback {
        explicit Watched(std::shared_ptr<live::audio::AudioCallback> callback) : inner(std::move(callback)) {}
        void process(const live::audio::AudioPeriod& period) noexcept override {
            std::unique_lock<std::mutex> lock(mutex);
            next = &period;
            changed.notify_all();
            changed.wait(lock, [&] { return next == nullptr; });
        }
        // The watch's thread, never ended.
        void serve() {
            off = validate::syscalls::install();
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return next != nullptr; });
                validate::syscalls::arm();
                inner->process(*next);
                validate::syscalls::disarm();
                realtime::RawViolation raw;
                validate::syscalls::lastRawViolation(raw);
                if (raw.count > 0 && caught == 0) first = raw;
                caught += raw.count;
                ++periods;
                next = nullptr;
                changed.notify_all();
            }
        }
        std::shared_ptr<live::audio::AudioCallback> inner;
        std::mutex mutex;
        std::condition_variable changed;
        const live::audio::AudioPeriod* next = nullptr;
        std::string off;  // why the watch is off, or empty
        realtime::RawViolation first;
        int64_t caught = 0, periods = 0;
    };
    std::shared_ptr<Watched> watched_;

private:
    live::audio::DummyDriver driver_;
};

// A file input is read on the user-interface side: the audio thread plays it without a
// system call or an allocation, and sample for sample as the offline engine plays it.
TEST(LiveSession, AFileInputPlaysWithoutTheAudioThreadTouchingTheFile) {
    ScratchFolder scratch;
    // Read all the while the session plays: far longer than the feed reads ahead.
    std::vector<float> noise(480000);
    uint32_t state = 7;
    for (float& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    {
        media::WavWriter wav(scratch.file("in.wav"), 1, 48000);
        wav.write(noise.data(), 480000);
        wav.commit();
    }
    const engine::Patch patch = load(scratch,
                                     nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 8.0,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Input 1": {"file": ")" + scratch.file("in.wav") +
                                                           R"(", "gain": 0.5}, "mix.Gain 1": 1.0},
      "outputs": {"audio": {"out.wav": ["mix.Output 1"]}}
    })"),
                                     64, 8.0);
    std::vector<float> offline;
    {
        engine::EventLog log;
        engine::Engine engine(patch, log);
        while (engine.step()) {
            const float* buffer = engine.audioBuffer(patch.audioOutputs[0].pins[0]);
            offline.insert(offline.end(), buffer, buffer + engine.lastBlockCount());
        }
    }
    live::audio::DummyClock clock;
    clock.speed = 8;
    clock.frameLimit = patch.durationSamples;
    clock.recordFrames = patch.durationSamples;
    SyscallWatchedDriver driver(clock);
    live::audio::AudioDriverConfig config;
    config.periodFrames = 64;
    live::LiveSettings settings;
    settings.showWindow = false;
    std::vector<std::string> said;
    settings.say = [&](const std::string& text) { said.push_back(text); };
    engine::EventLog log;
    std::vector<float> played;
    live::LiveStatus status;
    {
        live::LiveSession session(patch, log, driver, config, settings);
        session.start();
        while (session.turn(std::chrono::milliseconds(2))) {
        }
        session.stop();
        status = session.status();
    }
    played = driver.recorded(0);
    EXPECT_TRUE(played == offline) << "the live audio differs from the offline engine's";
    if (realtime::available()) {
        EXPECT_EQ(status.violations, 0) << (said.empty() ? "" : said[0]);
    }
    const auto& watched = *driver.watched_;
    if (!watched.off.empty()) GTEST_SKIP() << "the system call watch is off: " << watched.off;
    EXPECT_GT(watched.periods, 0);
    EXPECT_EQ(watched.caught, 0) << realtime::symbolise(watched.first).function;
}

// More records than the pipe to the audio side holds, sent for one block while the audio
// side has not started: the rest of them follow once there is room, behind a mark of their
// own, so that the audio side counts them as late rather than taking them unseen.
TEST(LiveSession, RecordsCutOffByAFullPipeAreCountedWhenTheyArriveLate) {
    ScratchFolder scratch;
    nlohmann::json json = nlohmann::json::parse(R"({"sampleRate": 48000, "blockSize": 64, "duration": 0.2,
                                                    "modules": {}, "outputs": {"log": "log.jsonl"}})");
    constexpr int mixes = 5, values = 900;  // 4500 records: more than the pipe's 4096
    for (int m = 0; m < mixes; ++m)
        json["modules"]["mix" + std::to_string(m)] = {{"library", "DSP_Hushkin8"}, {"kinds", {0}}};
    const engine::Patch patch = load(scratch, json, 64, 0.2);
    std::vector<engine::Endpoint> gains(mixes);
    for (int m = 0; m < mixes; ++m) {
        gains[static_cast<size_t>(m)].instance = m;
        gains[static_cast<size_t>(m)].index = 0;
        gains[static_cast<size_t>(m)].label = "mix" + std::to_string(m) + ".Gain 1";
    }
    engine::EventLog log(scratch.file("log.jsonl"));
    live::SessionRecorder recorder(patch, false);
    live::LiveStatus status;
    {
        live::audio::DummyClock clock;
        clock.speed = 4;
        clock.frameLimit = patch.durationSamples;
        live::audio::DummyDriver driver(clock);
        live::audio::AudioDriverConfig config;
        config.periodFrames = 64;
        live::LiveSettings settings;
        settings.showWindow = false;
        settings.recorder = &recorder;
        live::LiveSession session(patch, log, driver, config, settings);
        recorder.start(scratch.file("session.json"), 48000, 64, {});
        for (int v = 0; v < values; ++v)
            for (const auto& gain : gains) {
                const float f = static_cast<float>(v) / values;
                std::vector<uint8_t> bytes(4);
                std::memcpy(bytes.data(), &f, 4);
                session.setValue(gain, bytes);
            }
        session.turn(std::chrono::milliseconds(0));  // sends them: the pipe takes what it holds
        session.start();
        while (session.turn(std::chrono::milliseconds(2))) {
        }
        session.stop();
        status = session.status();
    }
    log.commit();
    EXPECT_GE(status.late, 1);
    EXPECT_EQ(status.lost, 0);
    const std::string text = kvx_test::readFile(scratch.file("log.jsonl"));
    for (const auto& gain : gains) {
        size_t sets = 0;
        for (size_t at = text.find("\"set\",\"pin\":\"" + gain.label + "\""); at != std::string::npos;
             at = text.find("\"set\",\"pin\":\"" + gain.label + "\"", at + 1))
            ++sets;
        EXPECT_EQ(sets, static_cast<size_t>(values)) << gain.label;
    }
}

}  // namespace
