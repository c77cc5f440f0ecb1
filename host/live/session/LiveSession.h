// LiveSession: a patch played live. The driver's audio thread runs the processors
// (LiveAudio); the thread that calls turn() is the user-interface thread: it runs the GUIs
// and the window, passes records between the two sides, reads the driver's events and keeps
// the status: DSP load, xruns, each module's share of the callback, what the real-time
// watch caught (named here, never on the audio thread).
//
//   LiveSession session(patch, driver, settings);  // libraries loaded, ports made
//   session.start();                                // periods flow
//   while (session.turn(wait)) ...                  // until the window closes, the driver
//   session.stop();                                 // ends, or the caller has had enough
//
// Without a window (showWindow false) the same runs headless: the GUIs still turn, nothing
// is shown; for tests and for machines where only the sound matters.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AudioDriver.h"
#include "Engine.h"
#include "EventLog.h"
#include "LiveAudio.h"
#include "LoadMeter.h"
#include "Patch.h"
#include "PatchOutputs.h"
#include "RealTimeGuard.h"
#include "Reloader.h"

namespace kvxhost::live {

class Window;
class LiveWindow;
class GenericView;
class TypingKeyboard;
class PanelInput;
class MidiSink;
class ViewListener;
class SessionRecorder;

struct LiveSettings {
    bool showWindow = true;
    int32_t scale = 1;
    bool watch = true;  // the real-time watch on the audio thread
    // Each module's time in the callback, for its share (two clock reads a module a block).
    bool timeModules = true;
    // Where each finding and status change is told (stderr in the command).
    std::function<void(const std::string&)> say;
    // Recording: what the user does is stamped for a block far enough ahead that it reaches
    // the processors there (a few tens of milliseconds later than unrecorded), and told here.
    SessionRecorder* recorder = nullptr;
    // How far ahead: long enough for any user-interface turn, drawing included.
    std::chrono::milliseconds recordAhead{50};
    // Lockstep, for a driver that waits for its callback before each period (the dummy
    // clock at speed 0; no other driver waits): the user-interface side turns for every
    // block once the block before it has run, and the block waits for that turn, as `run`
    // alternates them. The session then plays exactly what `run` plays: the patch's timeline
    // and GUI steps, and what the GUIs answer, reach the processors at the blocks `run` gives
    // them. What the user does reaches the next block.
    bool lockstep = false;
    // Capture: every block of the patch's audio outputs is written here (its log is the
    // session's log).
    engine::PatchOutputs* capture = nullptr;
    // Where the panel's snapshots go (Engine::setImageFolder), from the session's first
    // turn on: a snapshot at sample 0 included.
    std::string imageFolder;
    // The snapshot key's next file name inside the capture folder; empty when none can be
    // taken (it says why).
    std::function<std::string()> snapshotName;
    // Rebuilt libraries take the place of the ones loaded (kvxhost live --watch); its say
    // is the session's.
    std::optional<reload::ReloadSettings> reload;
    // A period that stays this long inside the callback (a module whose runBlock or
    // guiMessage does not return) ends the session, naming the module; asked to end, the
    // session waits at most stopWait for the period under way.
    std::chrono::milliseconds stuckLimit{3000};
    std::chrono::milliseconds stopWait{1000};
};

// What the session saw, for the status line and the summary at the end.
struct LiveStatus {
    double meanLoad = 0, worstLoad = 0;  // since the start; callback time over period time
    int64_t xruns = 0;
    int64_t periods = 0;
    int64_t violations = 0;          // real-time rule breaks on the audio thread
    int64_t lost = 0;                // records the audio side could not pass on
    int64_t dropped = 0;             // events and records the processors' graph had no room for
    int64_t late = 0;                // recorded steps that reached the processors after their block
    int64_t lostCaptureFrames = 0;   // frames of the capture that are silence for want of room
    std::vector<std::string> found;  // each distinct violation, in words with its backtrace
    std::vector<std::pair<std::string, double>> moduleShares;  // of the callback time, by module
};

class LiveSession {
public:
    // The patch must have been loaded for the driver's rate and period (blockSize at least
    // the period). Opens the driver with the patch's ports and, when asked, the window (throws
    // NoDisplayError without a display). Throws PatchError, AudioDriverError.
    LiveSession(const engine::Patch& patch, engine::EventLog& log, audio::AudioDriver& driver,
                audio::AudioDriverConfig config, LiveSettings settings);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    void start();
    // Waits up to `wait` for something to do (window events, the wake descriptor), then takes
    // one user-interface turn. False once the session should end: the window was closed or
    // lost, or the driver ended (why: endReason()).
    bool turn(std::chrono::milliseconds wait, int wake = -1);
    // Stops the driver, then hands the GUIs what the last periods told. Idempotent. When the
    // period under way does not end within stopWait, the session is abandoned() instead.
    void stop();
    // The audio thread never came back from a module (named in endReason()): the driver was
    // not stopped, and nothing the audio thread may use is ever destroyed (the destructor
    // leaves the engine and the libraries as they are; the reload folder is removed). What
    // the session made can still be written; then the process must end (std::_Exit).
    bool abandoned() const { return abandoned_; }

    int64_t position() const { return audio_->position(); }
    // The sample the user's steps are stamped with: where the audio side has reached, or,
    // recording, the block ahead where they will reach the processors.
    int64_t userTime() const { return turnsPerBlock_ ? std::max(stamp_, position()) : position(); }
    const std::string& endReason() const { return endReason_; }
    // The session ended as the user asked: the window closed, the driver's clock reached
    // the end it was given. Not so when the server went away or changed under it.
    bool endedAsAsked() const { return endedAsAsked_; }
    LiveStatus status() const;
    // "DSP 3.1% (worst 8.0%) · 0 xruns · watch: clean"
    std::string statusLine() const;
    // What the session played and saw, in lines for the user at its end.
    std::vector<std::string> summary() const;
    // A file input could not be read, or the capture or the log could not be written whole.
    bool failedSomething() const;

    // [user-interface thread] What the user does, as the window plays it: a step on the
    // panel, a value set from outside the patch (the generic view; the pin must outlive the
    // session), MIDI from the typing keys to every MIDI input the patch leaves unfed. At
    // once; recording, at the turn of the next block, where the recording puts it.
    void playStep(const engine::GuiStep& step);
    void setValue(const engine::Endpoint& pin, std::vector<uint8_t> bytes);
    void playMidi(std::vector<uint8_t> message);

    engine::Engine& engine() { return *engine_; }
    LiveAudio& audio() { return *audio_; }
    const LiveAudio& audio() const { return *audio_; }
    const LivePorts& ports() const { return ports_; }
    LiveWindow* window() { return live_.get(); }
    // The generic view beside the panel, or null (no window, or nothing to show in it).
    GenericView* genericView();
    Window* nativeWindow() { return window_.get(); }
    // With LiveSettings::reload, else null.
    const reload::Reloader* reloader() const { return reloader_.get(); }

private:
    struct Input;
    struct Keys;
    struct View;

    void hearAudio();
    void turnPerBlock();
    void sendToAudio();
    void readCapture();
    void readViolations();
    void readDriver();
    void readMeter();
    void tellWarnings();
    void readFiles();
    void updateTitle();
    void flushLog(int64_t before);
    void recordedTurn(int64_t at);
    // What the user did (a step on the panel, a value, a key): at once, or, recording, at
    // the turn of the block it is stamped with. toProcessors: it goes to processor inputs.
    void userAction(bool toProcessors, std::function<void(int64_t at)> action);
    void sayRecordingStopped();
    void finishCapture();
    void sayCaptureStopped();
    // Whether the period under way has been inside the callback for longer than `limit`.
    bool stuck(std::chrono::milliseconds limit);
    std::string hungText() const;

    const engine::Patch& patch_;
    engine::EventLog& log_;
    audio::AudioDriver& driver_;
    LiveSettings settings_;
    // Before the engine, which loads the reloader's copies; destroyed after it, as the
    // reloader holds the libraries it replaced.
    std::unique_ptr<reload::Reloader> reloader_;
    std::unique_ptr<reload::SwapLane> lane_;
    std::unique_ptr<engine::Engine> engine_;
    LivePorts ports_;
    std::shared_ptr<LiveAudio> audio_;  // shared with the driver from start until it stops
    bool started_ = false, stopped_ = false, abandoned_ = false;
    int64_t watchedPeriods_ = -1;  // the period seen inside the callback, by count
    std::chrono::steady_clock::time_point watchedSince_{};
    std::string endReason_;
    bool endedAsAsked_ = false;

    struct Pending {
        engine::UiEvent event;
        std::vector<uint8_t> bytes;
        int64_t group;  // recording: the block its mark names, else -1
    };
    std::deque<Pending> backlog_;  // for the audio side, waiting for room in its pipe
    bool split_ = false;           // the pipe filled up inside a group of the backlog
    // Recording and lockstep: a user-interface turn for every block, stamped for the block
    // whose start it is.
    bool turnsPerBlock_ = false;
    int64_t lookahead_ = 0;       // recording: how far ahead of the audio side steps are stamped
    int64_t stamp_ = 0;           // this turn's block, never decreasing
    int64_t captured_ = 0;        // capture: frames written
    int64_t heardTo_ = 0;         // the audio side's records before this sample are all heard
    size_t warningsTold_ = 0;     // of the engine's
    int64_t droppedByAudio_ = 0;  // events and records the audio side had no room for
    int64_t lostCaptureFrames_ = 0;
    std::vector<float> captureBlock_;
    bool captureStopSaid_ = false, logStopSaid_ = false, recordingStopSaid_ = false;
    struct Deferred {
        int64_t at;
        bool toProcessors;
        std::function<void(int64_t)> play;
    };
    std::deque<Deferred> deferred_;       // recording: the user's actions, for their block's turn
    std::set<std::string> fileFailures_;  // said once each
    std::string heardFailure_;            // the first thing the audio side told that could not be handled
    int64_t starvedFileSamples_ = 0;

    std::unique_ptr<Window> window_;
    std::unique_ptr<Input> input_;
    std::unique_ptr<Keys> keys_;
    std::unique_ptr<View> view_;
    std::unique_ptr<LiveWindow> live_;

    // Gathered from the meter's readings.
    int64_t periods_ = 0, xruns_ = 0;
    std::chrono::nanoseconds callbackTime_{}, periodTime_{};
    double worstLoad_ = 0;
    std::vector<std::chrono::nanoseconds> moduleTime_;
    std::map<std::string, size_t> violationsSeen_;  // by function and innermost frame: index into found_
    std::vector<std::string> found_;
    std::chrono::steady_clock::time_point nextStatus_{};
    std::string shownKeys_;  // what the title says the typing keys play
};

}  // namespace kvxhost::live
