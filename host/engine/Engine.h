// Engine: runs a patch offline, block by block, the way the host application runs it
// live. The calling thread plays both host threads in turn: before each block it is the
// user-interface thread (GUI deliveries, messages, the timeline's GUI values), then the
// audio thread, which runs the AudioGraph (each processor's runBlock, in an order that lets
// upstream output reach downstream inputs in the same block; a feedback loop costs one
// block). The two halves talk only through records (UiEvent, AudioEvent), so that the
// audio half can run on a real-time thread of its own.
//
// What crosses the host:
//   processor -> processor   audio through shared buffers; control values, MIDI and
//                            streaming changes as events at the sample they were sent
//   processor -> GUI         control outputs to GUI pins, and sendGuiMessage to the legacy
//                            GUI's processorMessage, at the next user-interface turn
//   GUI -> GUI               a GUI pin's value (transmitted, set by the patch, or from a
//                            processor output) becomes receivePinValue and pinUpdated on
//                            every GUI pin connected to it, directly or through others
//   GUI -> processor         GUI pins (and the pins connected to them) to control inputs
//                            as PinValue events at the next block start;
//                            sendProcessorMessage to guiMessage before it
//   parameters               a value the host holds: what a connected GUI pin sends, when
//                            it differs, goes to every pin connected to the parameter (the
//                            sender included) and to the processor inputs it feeds
// GUI pins that answer each other without end are cut, as a loop, once a pin has sent
// again in answer to itself a few times; nothing else is ever dropped.
// GUI host calls may come from module worker threads; they are queued and handled on the
// next user-interface turn, never waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AudioGraph.h"
#include "EventLog.h"
#include "Patch.h"
#include "RecordQueue.h"

namespace gmpi {
struct IMpPlugin2;
struct IMpUserInterface2B;
struct IMpUserInterface;
}  // namespace gmpi

namespace kvxhost {
class Library;
}

namespace kvxhost::media {
class OutputFile;
}

namespace kvxhost::engine {

class Panel;

class Engine {
public:
    // offline: step() plays both threads in turn, and the audio side grows what it needs.
    // live: a live host plays the threads (userInterfaceTurn() on its user-interface
    // thread; graph(), with what toAudio() holds, on its audio thread; hear() for what the
    // graph told), and the audio side keeps the sizes it was made with.
    enum class Mode { offline, live };

    // Loads the libraries, creates, attaches and activates every instance and binds the
    // buffers. Throws PatchError naming the patch file and the instance that failed.
    // loadFrom: a file to load in place of a library's path (a live host's copy of it).
    Engine(const Patch& patch, EventLog& log, Mode mode = Mode::offline,
           std::map<std::string, std::string> loadFrom = {});
    ~Engine();  // releases every instance (GUIs first), then unloads the libraries
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs the next block; false once the whole duration has been run (the last call
    // then makes the final user-interface turn).
    bool step();
    bool done() const { return position_ >= patch_.durationSamples; }
    const Patch& patch() const { return patch_; }
    int64_t position() const { return position_; }  // samples run so far
    int32_t lastBlockCount() const { return lastCount_; }

    // The buffer of a processor audio pin as the last block left it (lastBlockCount samples).
    const float* audioBuffer(const Endpoint& pin) const;

    // Pace blocks to the wall clock, so GUIs whose workers keep real time see the timeline
    // at the right moments.
    void setRealtime(bool realtime) { realtime_ = realtime; }
    // Time spent inside runBlock calls, summed over every processor (measured only when on).
    void setTimeModules(bool on);
    std::chrono::nanoseconds moduleTime() const;
    // The real-time watch around each processor's runBlock (AudioGraph::setWatchModules).
    void setWatchModules(bool on);
    // The first finding: which instance, which call, and its stack; empty while clean.
    std::string watchFinding() const;

    // Where the panel's snapshots go (names inside it come from the patch); without it they
    // are drawn and logged, not written.
    void setImageFolder(const std::string& folder);
    // The patch's panel, or null.
    Panel* panel() const { return panel_.get(); }
    // The snapshots written so far, whole but not in place (OutputFile::commitTogether).
    std::vector<media::OutputFile*> images() const;

    // Runs what is left, makes the last user-interface turn, closes the panel and releases
    // every instance.
    void finish();
    // At the end of a play, after its last user-interface turn: the popup menus still open
    // are closed unchosen, each a warning (a live host, whose session ends when asked).
    void closePanel(int64_t at);

    // The halves, for a live host (Mode::live), each on its own thread.
    // [user-interface thread] What worker threads and the timeline brought, and the
    // processors' outputs and messages heard so far, delivered to the GUIs; `at` is the
    // sample the audio side has reached.
    // afterTimeline: what a live host that records plays there (the user's steps, after
    // the patch's own timeline and before what the processors told the GUIs, as a replay of
    // the recording plays them).
    void userInterfaceTurn(int64_t at, const std::function<void()>& afterTimeline = {});
    // [user-interface thread] A GUI pin set from outside the patch (a live host's generic
    // view), as the patch's timeline sets one: logged, passed on, and answered at once.
    void setGuiValue(int64_t at, const Endpoint& pin, const std::vector<uint8_t>& value) {
        log_.setTurn(2 * at);
        setGuiPin(at, pin, value);
    }
    // [user-interface thread] A step on the panel from outside the patch (a live host's
    // window), played as the patch's timeline plays one: what the GUIs answer is handled at
    // once, before the next step.
    void playPanelStep(int64_t at, const GuiStep& step);
    // [user-interface thread] What the turns sent the audio side, to move to its thread.
    RecordQueue<UiEvent>& toAudio() { return toAudio_; }
    // [user-interface thread] One thing the audio side told, logged and passed on.
    void hear(const AudioEvent& event, const uint8_t* data, int32_t size);
    // [audio thread] The processors.
    AudioGraph& graph() { return *graph_; }
    // Live, the processors' audio inputs that the patch leaves unfed: the host fills them
    // before each block (AudioGraph::outsideInput).
    const std::vector<Endpoint>& outsideInputs() const { return outsideInputs_; }
    // Live, the processors' MIDI inputs that the patch leaves unfed: what the user plays
    // goes to each (UiEvent::midi).
    const std::vector<Endpoint>& outsideMidiInputs() const { return outsideMidiInputs_; }

    // [user-interface thread] Live, a rebuilt library takes the place of the one loaded for
    // `path` (a patch instance's libraryPath); answers the one it replaced, which the caller
    // keeps loaded until no instance of it is left.
    std::unique_ptr<Library> replaceLibrary(const std::string& path, std::unique_ptr<Library> library);
    // [user-interface thread] Live, a patch instance's GUI made again from `library`: it takes
    // the old one's routes and place on the panel, the old one is released, and the pins
    // `restore` answers true for get the values they last had. Throws PatchError (the old GUI stays); answers
    // what the old one left behind.
    std::vector<std::string> replaceGui(size_t instance, Library& library,
                                        const std::function<bool(int32_t pin)>& restore, int64_t at);

    // [user-interface thread] What the audio side had no room for since the last call
    // (AudioGraph::refusals): each kind logged as a warning at `at` and added to warnings();
    // answers how many events and records were dropped in all so far. Each user-interface
    // turn reports so.
    int64_t reportRefusals(int64_t at);

    // Problems worth telling the user that did not stop the run (GUI feedback, references
    // a library kept after its instance was destroyed, what a live graph had no room for);
    // complete after finish().
    const std::vector<std::string>& warnings() const { return warnings_; }

    struct GuiNode;
    struct GuiCall;
    struct ParameterState;

private:
    void createInstances();
    Library& libraryOf(const Instance& instance);  // loaded once per patch
    void addProcessor(size_t instance, Library& library);
    void addGui(size_t instance, Library& library);
    std::unique_ptr<GuiNode> makeGui(size_t instance, Library& library, int32_t index);
    void buildRoutes();
    void feedInputsFromOutside();
    // The steps of a user-interface turn.
    void setGuiPin(int64_t at, const Endpoint& pin, const std::vector<uint8_t>& value);
    void shareGuiValue(int64_t at, int32_t gui, int32_t pin, int32_t voice, const std::vector<uint8_t>& bytes,
                       bool toItself);
    struct Wave;
    void spread(int64_t at, Wave& wave);
    bool takeParameterValue(int64_t at, int32_t index, const std::vector<uint8_t>& value, const std::string* from);
    void setParameter(int64_t at, int32_t index, const std::vector<uint8_t>& value, int32_t voice,
                      const std::string* from);
    void startParameter(int64_t at, int32_t index);
    void deliverParameter(int64_t at, int32_t index, int32_t voice);
    void deliverProcessorOutputs(int64_t at);
    void deliverProcessorMessages(int64_t at);
    void drainCalls(int64_t at);
    struct Link;
    bool endsLoop(const GuiCall& call, int64_t at);
    void hearAudio();
    void handleGuiCall(GuiCall& call, int64_t at);
    void deliverToGui(int32_t gui, int32_t pin, int32_t voice, const std::vector<uint8_t>& bytes);
    void releaseAll();

    friend class NodeGuiHost;
    void queueGuiCall(GuiCall call);  // any thread

    const Patch& patch_;
    EventLog& log_;
    Mode mode_;
    std::vector<Endpoint> outsideInputs_, outsideMidiInputs_;
    std::unique_ptr<Panel> panel_;  // when the patch has one
    std::map<std::string, std::string> loadFrom_;
    std::map<std::string, std::unique_ptr<Library>> libraries_;
    std::unique_ptr<AudioGraph> graph_;                    // the processors
    RecordQueue<UiEvent> toAudio_{1024, 64 * 1024, true};  // for the audio side, before the next block
    std::vector<std::unique_ptr<GuiNode>> guis_;
    std::vector<int32_t> processorOf_, guiOf_;  // by patch instance: node index or -1

    int64_t position_ = 0;  // start of the next block
    int32_t lastCount_ = 0;
    bool finished_ = false;
    size_t nextTimeline_ = 0;
    size_t nextStep_ = 0;

    struct DelayedGuiValue {
        int64_t at;
        int32_t gui, pin;
        std::vector<uint8_t> bytes;
    };
    std::vector<DelayedGuiValue> toGuis_;  // processor outputs waiting for a user-interface turn
    struct ProcessorMessage {
        int32_t gui;
        int32_t id;
        std::vector<uint8_t> bytes;
        std::string from;
    };
    std::vector<ProcessorMessage> toLegacyGuis_;

    std::mutex callsMutex_;
    std::vector<GuiCall> calls_;             // guarded by callsMutex_
    std::atomic<bool> callsWaiting_{false};  // calls_ is not empty
    std::vector<GuiCall> handling_;
    std::vector<Link> links_;  // the chains of the calls handled in this drain, for their causes
    int32_t answerLimit_ = 0;  // the answers one value may draw (endsLoop)
    std::set<std::string> loopsWarned_;
    std::vector<ParameterState> parameters_;  // by index into the patch's parameters
    bool parametersStarted_ = false;
    bool guiInputsSet_ = false;

    AudioGraph::Refusals reported_;  // reportRefusals: what was said so far
    int64_t reportedTotal_ = 0;
    bool realtime_ = false;
    std::chrono::steady_clock::time_point startTime_;
    std::vector<std::string> warnings_;
};

}  // namespace kvxhost::engine
