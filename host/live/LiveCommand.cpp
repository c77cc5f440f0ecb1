#include "LiveCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "CommandLine.h"
#include "Destinations.h"
#include "DummyDriver.h"
#include "EventLog.h"
#include "JackDriver.h"
#include "Library.h"
#include "LiveSession.h"
#include "MadeFolders.h"
#include "Patch.h"
#include "PatchOutputs.h"
#include "PatchReads.h"
#include "ProcessGuard.h"
#include "ReloadTrial.h"
#include "SessionRecorder.h"
#include "Window.h"
#include "X11Window.h"

namespace kvxhost {

namespace {

struct LiveOptions {
    std::string patchFile;
    engine::PatchOptions patch;
    std::string driver = "jack";
    std::string server;  // JACK server name
    double speed = 1.0;
    int32_t sampleRate = 48000, period = 256;
    int32_t scale = 1;
    bool noConnect = false;
    bool noWindow = false;
    bool noWatch = false;
    bool timeline = false;
    std::string logFile;
    std::string recordFile;     // the session as a patch that run replays
    std::string captureFolder;  // the patch's outputs, written as the session plays
    double duration = 0;        // seconds of audio, 0: until the window closes or Ctrl-C
    bool quiet = false;
    std::string watch;  // "true" or "validate" with --watch, else empty
};

int parseArguments(const std::vector<std::string>& args, LiveOptions& options) {
    CommandLine line("live", "PATCH.json [options]",
                     "Plays a patch live: its panel in a window (drawn as run draws its pictures),\n"
                     "pointer, wheel and menus reaching the GUIs, the processors in real time on\n"
                     "the audio driver's thread: JACK, or the dummy driver on the host's own\n"
                     "clock. The patch's unfed audio inputs and its audio outputs become ports\n"
                     "(outputs connected to the system's playback), and a MIDI input feeds every\n"
                     "unfed MIDI input, as do the typing keys (a s d f g h j k: an octave from C;\n"
                     "w e t y u: the black keys; z and x: octave down and up). Controls without a\n"
                     "drawn GUI get a generic view beside the panel. The real-time watch reports\n"
                     "each allocation, lock or sleep on the audio thread with its backtrace.",
                     "The status (DSP load mean and worst, xruns, the watch) is in the window's\n"
                     "title and, at the end, on standard output with each module's share of the\n"
                     "callback time. Close the window or press Ctrl-C to end the session.\n"
                     "\n"
                     "exit status: 0 when the session ended as asked (window closed, Ctrl-C, its\n"
                     "--duration played); 1 when the patch or a library failed, the audio server\n"
                     "went away or changed its rate or period, or a file input, the capture, the\n"
                     "log or the recording could not be read or written whole (the session plays\n"
                     "on, keeps what it could and says so); 2 on a usage error, a patch that cannot\n"
                     "be read as JSON, no X display, or no JACK server\n");
    CLI::App& app = line.app();
    app.add_option("PATCH.json", options.patchFile, "the patch to play")->required()->type_name("");
    app.add_option("--driver", options.driver,
                   "jack (default), dummy (the host's own clock, no\nsound), or auto (JACK when a server runs, "
                   "else the\ndummy driver)")
        ->type_name("NAME")
        ->check(CLI::IsMember({"jack", "dummy", "auto"}));
    app.add_option("--server", options.server, "the JACK server's name (default: JACK's choice)")->type_name("NAME");
    app.add_option("--speed", options.speed,
                   "dummy driver: audio seconds per wall-clock second\n(0: as fast as it goes, each period after "
                   "the\nuser-interface turn before it, as run plays; default 1)")
        ->type_name("N")
        ->check(numberValidator("a speed from 0 to 1000", [](double s) { return s >= 0 && s <= 1000; }));
    app.add_option("--rate", options.sampleRate, "dummy driver: the sample rate (default 48000)")
        ->type_name("HZ")
        ->check(wholeNumberValidator("a sample rate from 8000 to 384000 Hz", 8000, 384000));
    app.add_option("--period", options.period, "dummy driver: frames a period (default 256)")
        ->type_name("N")
        ->check(wholeNumberValidator("a period from 16 to 8192 frames", 16, 8192));
    app.add_option("--scale", options.scale, "pixels a panel unit: 1 or 2 (default 1)")
        ->type_name("N")
        ->check(wholeNumberValidator("a scale of 1 or 2", 1, 2));
    app.add_flag("--no-connect", options.noConnect, "leave the outputs unconnected");
    app.add_flag("--no-window", options.noWindow, "play without a window (the GUIs still run)");
    app.add_flag("--no-watch", options.noWatch, "leave the real-time watch off");
    app.add_flag("--timeline", options.timeline,
                 "play the patch's timeline too (its values and GUI\nsteps; without it the user plays)");
    app.add_option("--log", options.logFile, "write the event log (JSON lines, as run's) to FILE")->type_name("FILE");
    app.add_option("--record", options.recordFile,
                   "write the session as a patch that `kvxhost run`\nreplays: the patch with a timeline of what "
                   "you\ndid and the MIDI that came in, each at its sample")
        ->type_name("FILE");
    app.add_option("--capture", options.captureFolder,
                   "write the patch's outputs (audio files, event log,\ntracks) into DIR as the session plays, as "
                   "run\nwrites them; F12 adds a snapshot of the panel")
        ->type_name("DIR");
    app.add_option("--duration", options.duration, "end after this much audio")
        ->type_name("SEC")
        ->check(numberValidator("a length above 0 and at most a day, in seconds",
                                [](double s) { return s > 0 && s <= 24 * 3600; }));
    app.add_option("--lib-dir", options.patch.libraryFolders,
                   "look for the patch's libraries here first (before its\n\"libraryPath\"); may repeat")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(folderValidator());
    app.add_option("--set", options.patch.parameterValues, "start the patch's parameter NAME at VALUE; may repeat")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    app.add_flag("--watch", options.watch,
                 "reload each library of the patch when it is rebuilt,\nkeeping the modules' values; "
                 "--watch=validate\nalso runs validate's quick checks on it first");
    app.add_flag("-q,--quiet", options.quiet, "print nothing but errors, findings and the summary");
    const int status = line.parse(args);
    if (status >= 0) return status;
    if (!options.watch.empty() && options.watch != "true" && options.watch != "validate")
        return line.usageError("--watch=" + options.watch + ": --watch takes no value but validate");
    if (options.driver == "jack" && (app.count("--speed") || app.count("--rate") || app.count("--period")))
        return line.usageError("--speed, --rate and --period set the dummy driver's clock; JACK's is the server's");
    if (!options.logFile.empty() && !options.captureFolder.empty())
        return line.usageError(
            "--capture writes the event log into its folder (the patch's \"log\" name, else "
            "log.jsonl); give --log or --capture");
    if (app.count("--record") && options.recordFile.empty()) return line.usageError("--record: expected a file");
    if (app.count("--capture") && options.captureFolder.empty()) return line.usageError("--capture: expected a folder");
    options.patch.fallbackFolders.push_back(defaultLibraryFolder());
    return -1;
}

// Ctrl-C, SIGTERM and SIGHUP end the session as closing the window does: the handler only
// notes it and wakes the loop.
std::atomic<int> interrupted{0};
int wakeWrite = -1;

void onInterrupt(int signal) {
    interrupted.store(signal);
    if (wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
    }
}

class Interrupts {
public:
    Interrupts() {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
        wakeWrite = pipe_[1];
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < 3; ++i) sigaction(signals[i], &action, &previous_[i]);
    }
    ~Interrupts() {
        for (size_t i = 0; i < 3; ++i) sigaction(signals[i], &previous_[i], nullptr);
        wakeWrite = -1;
        if (pipe_[0] >= 0) ::close(pipe_[0]);
        if (pipe_[1] >= 0) ::close(pipe_[1]);
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;
    int wake() const { return pipe_[0]; }

private:
    static constexpr int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    int pipe_[2] = {-1, -1};
    struct sigaction previous_[3]{};
};

// Asked to end (Ctrl-C, SIGTERM, the --duration played), a session whose user-interface
// thread does not come round within a few seconds (a GUI that never returns from a call)
// is ended from here, as an interrupt ends a command: the process guard puts the recording
// so far in place and says where, and the process exits (128 + the signal, or 1).
class EndWatch {
public:
    explicit EndWatch(std::function<bool()> asked) : asked_(std::move(asked)), thread_([this] { watch(); }) {}
    ~EndWatch() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            cameRound_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

private:
    static constexpr std::chrono::seconds grace{5};

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return cameRound_; }))
            if (asked_()) break;
        if (cameRound_) return;
        if (changed_.wait_for(lock, grace, [this] { return cameRound_; })) return;
        const int signal = interrupted.load();
        guard::endNow(signal != 0 ? 128 + signal : 1,
                      "the session was asked to end, and its user-interface thread has not come back for " +
                          std::to_string(grace.count()) + " s (a GUI that does not return from a call?); ended");
    }

    std::function<bool()> asked_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cameRound_ = false;
    std::thread thread_;  // last: it starts watching at once
};

// The server's rate and period, before the patch is loaded for them.
void askServer(const LiveOptions& options, int32_t& rate, int32_t& period) {
    live::audio::JackDriver probe(options.server);
    live::audio::AudioDriverConfig config;
    config.clientName = "kvxhost-probe";
    config.connectOutputs = false;
    probe.open(config);
    rate = probe.sampleRate();
    period = probe.periodFrames();
    probe.close();
}

// Where the session writes, checked before it starts: never over a file it reads, never two
// outputs on one file (see Destinations).
void checkDestinations(media::Destinations& destinations, const engine::Patch& patch, const LiveOptions& options) {
    engine::readsOfPatch(destinations, patch, options.patchFile);
    if (!options.recordFile.empty()) {
        // Only an earlier recording is replaced (as diff and validate replace only their own).
        media::Destinations::Kind kind;
        kind.what = "the session's recording";
        kind.isEarlier = live::SessionRecorder::isRecording;
        kind.earlierWhat = "a recording of kvxhost live";
        destinations.check(options.recordFile, kind);
    }
    if (!options.logFile.empty()) {
        media::Destinations::Kind kind;
        kind.what = "the event log";
        destinations.check(options.logFile, kind);
    }
    if (!options.captureFolder.empty()) engine::checkOutputs(destinations, patch, options.captureFolder);
}

// The snapshot key's files: snapshot-1.png, -2, ... inside the capture folder, past the
// names the patch gives its own outputs and any the folder refuses.
class SnapshotNames {
public:
    SnapshotNames(const engine::Patch& patch, const LiveOptions& options, media::Destinations& destinations,
                  std::function<void(const std::string&)> say)
        : options_(options), destinations_(destinations), say_(std::move(say)) {
        for (const std::string& file : engine::outputFiles(patch)) taken_.insert(file);
    }
    std::string next() {
        if (options_.captureFolder.empty() && options_.recordFile.empty()) {
            if (!told_) say_("F12 takes a snapshot of the panel with --capture DIR (or --record FILE)");
            told_ = true;
            return "";
        }
        for (;;) {
            const std::string name = "snapshot-" + std::to_string(++count_) + ".png";
            if (!taken_.insert(name).second) continue;
            if (options_.captureFolder.empty()) return name;
            try {
                media::Destinations::Kind kind;
                kind.what = "a snapshot";
                destinations_.check(options_.captureFolder + "/" + name, kind);
                return name;
            } catch (const std::exception& e) {
                say_(e.what());
            }
        }
    }

private:
    const LiveOptions& options_;
    media::Destinations& destinations_;
    std::function<void(const std::string&)> say_;
    std::set<std::string> taken_;
    int count_ = 0;
    bool told_ = false;
};

}  // namespace

int runLive(const std::vector<std::string>& args) {
    // A session trying a rebuilt library starts kvxhost again as this.
    if (!args.empty() && args.front() == live::reload::reloadTrialOption) return live::reload::runReloadTrial(args);
    LiveOptions options;
    const int parsed = parseArguments(args, options);
    if (parsed >= 0) return parsed;
    const auto say = [](const std::string& text) { std::fprintf(stderr, "kvxhost live: %s\n", text.c_str()); };
    // Outside the try: a session that fails still leaves what it recorded.
    std::unique_ptr<live::SessionRecorder> recorder;
    try {
        // No window, no session: said before anything is asked of an audio server.
        if (!options.noWindow) live::X11Window::checkDisplay();
        // The driver first: the patch runs at its rate and period.
        std::unique_ptr<live::audio::AudioDriver> driver;
        int32_t rate = options.sampleRate, period = options.period;
        if (options.driver != "dummy") {
            try {
                askServer(options, rate, period);
                driver = std::make_unique<live::audio::JackDriver>(options.server);
            } catch (const live::audio::AudioDriverError& e) {
                if (options.driver == "jack") throw;
                say("no JACK server runs: playing on the dummy driver (no sound)");
            }
        }
        if (!driver) {
            live::audio::DummyClock clock;
            clock.speed = options.speed;
            // The clock stops itself at the end, to the period, however fast it runs.
            if (options.duration > 0) clock.frameLimit = static_cast<int64_t>(std::llround(options.duration * rate));
            driver = std::make_unique<live::audio::DummyDriver>(clock);
        } else if (!options.quiet) {
            say("playing through JACK at " + std::to_string(rate) + " Hz, " + std::to_string(period) +
                " frames a period");
        }
        guard::setActivity("reading the patch");
        options.patch.sampleRate = rate;
        options.patch.blockSize = period;
        options.patch.durationSeconds = 24 * 3600;  // a live session has no length of its own
        engine::Patch patch = engine::loadPatch(options.patchFile, options.patch);
        if (!options.timeline) {
            patch.timeline.clear();
            patch.guiSteps.clear();
        }
        for (const auto& warning : patch.warnings) say("warning: " + warning);
        if (!options.captureFolder.empty() && patch.logFile.empty()) patch.logFile = "log.jsonl";
        media::Destinations destinations;
        checkDestinations(destinations, patch, options);
        if (!options.recordFile.empty()) recorder = std::make_unique<live::SessionRecorder>(patch, options.timeline);
        media::MadeFolders folders;  // gone again unless the capture is put in place
        std::unique_ptr<engine::PatchOutputs> capture;
        std::unique_ptr<engine::EventLog> ownLog;
        if (!options.captureFolder.empty()) {
            folders.make(options.captureFolder);
            capture = std::make_unique<engine::PatchOutputs>(patch, options.captureFolder, folders);
        } else {
            ownLog = options.logFile.empty() ? std::make_unique<engine::EventLog>()
                                             : std::make_unique<engine::EventLog>(options.logFile);
            ownLog->keepWhole();  // a log that cannot be written stops, whole, and the session plays on
        }
        engine::EventLog& log = capture ? capture->log() : *ownLog;
        SnapshotNames snapshots(patch, options, destinations, say);

        live::audio::AudioDriverConfig config;
        config.connectOutputs = !options.noConnect;
        config.sampleRate = rate;
        config.periodFrames = period;
        live::LiveSettings settings;
        settings.showWindow = !options.noWindow;
        settings.scale = options.scale;
        settings.watch = !options.noWatch;
        settings.say = say;
        settings.recorder = recorder.get();
        // The dummy clock at speed 0 keeps no wall clock: it waits for each turn, so that the
        // session plays exactly what `run` plays.
        settings.lockstep = driver->name() == std::string("dummy") && options.speed == 0;
        settings.capture = capture.get();
        settings.snapshotName = [&snapshots] { return snapshots.next(); };
        if (!options.watch.empty()) {
            live::reload::ReloadSettings reload;
            reload.validate = options.watch == "validate";
            settings.reload = reload;
        }
        // Snapshots at 0 too: the session's first turn comes before it starts.
        if (capture) settings.imageFolder = options.captureFolder;
        guard::setActivity("loading the libraries of " + options.patchFile + " and creating its instances");
        live::LiveSession session(patch, log, *driver, config, settings);
        if (!options.quiet)
            for (const std::string& library : engine::libraryFiles(patch)) say("loaded " + library);
        if (recorder) {
            if (!session.ports().inputPins.empty()) {
                // Known once the ports are: the audio of the outside inputs, beside the recording.
                media::Destinations::Kind kind;
                kind.what = "the recording's audio inputs";
                kind.isEarlier = live::SessionRecorder::isRecordingInputs;
                kind.earlierWhat = "the inputs of a recording of kvxhost live";
                kind.ownPlace = true;
                destinations.check(live::SessionRecorder::inputsFileOf(options.recordFile), kind);
            }
            recorder->start(options.recordFile, driver->sampleRate(), driver->periodFrames(),
                            session.ports().inputPins);
        }
        const Interrupts interrupts;
        const int64_t end =
            options.duration > 0 ? static_cast<int64_t>(std::llround(options.duration * rate)) : INT64_MAX;
        guard::setActivity("playing " + options.patchFile);
        session.start();
        {
            // A GUI that never returns keeps this thread from coming round to end the session.
            EndWatch watch([&] { return interrupted.load() != 0 || session.position() >= end; });
            while (session.turn(std::chrono::milliseconds(10), interrupts.wake())) {
                if (interrupted.load() != 0 || session.position() >= end) break;
            }
        }
        session.stop();
        const bool ended = !session.endReason().empty() && !session.endedAsAsked();
        if (ended) say("the session ended: " + session.endReason());
        // What the session was asked to read or write and could not: it played on, kept
        // what it could and said so, and fails.
        const bool failed = ended || session.failedSomething();
        guard::setActivity("writing what the session made");
        bool recorded = false, recordingFailed = false;
        try {
            // The recording and the capture replay and compare together: in place together.
            std::vector<media::OutputFile*> files;
            if (recorder) {
                try {
                    files = recorder->finish(session.position(), options.patch);
                    recorded = true;
                } catch (const std::exception& e) {
                    say(e.what());
                    recordingFailed = true;
                }
            }
            if (capture) {
                for (media::OutputFile* image : session.engine().images()) files.push_back(image);
                capture->commitWhole(files);
                folders.keep();
            } else {
                std::vector<media::OutputFile*> logFiles = log.finish();
                files.insert(files.end(), logFiles.begin(), logFiles.end());
                media::OutputFile::commitTogether(files);
            }
            for (const std::string& line : session.summary()) std::printf("%s\n", line.c_str());
            if (recorded && !options.quiet)
                std::printf("%s: the session as a patch: kvxhost run %s -o DIR replays it\n",
                            options.recordFile.c_str(), options.recordFile.c_str());
        } catch (const std::exception& e) {
            if (!session.abandoned()) throw;
            say(e.what());
        }
        if (session.abandoned()) {
            // A module never returned: what it runs on must not be destroyed, nor the driver
            // stopped (that would wait for it). What could be kept is written; the process ends.
            std::fflush(nullptr);
            std::_Exit(1);
        }
        return failed || recordingFailed ? 1 : 0;
    } catch (const live::NoDisplayError& e) {
        say(e.what());
        return 2;
    } catch (const live::audio::AudioDriverError& e) {
        say(e.what());
        return 2;
    } catch (const engine::PatchInputError& e) {
        say(e.what());
        return 2;
    } catch (const std::exception& e) {
        say(e.what());
        // What was recorded before the session failed is worth keeping.
        if (recorder)
            if (const std::string kept = recorder->keepAsIs(); !kept.empty()) say(kept);
        return 1;
    }
}

}  // namespace kvxhost
