// AudioGraph: the processors of a patch and the block loop that runs them, the audio
// thread's half of the engine. Each block, every processor gets its messages from the GUI
// (guiMessage), then runBlock with the block's events, in an order that lets upstream
// output reach downstream inputs in the same block (a feedback loop costs one block); a
// processor that asked to sleep is not called until an event or a message comes, and its
// outputs hold their last samples meanwhile.
//
// What crosses between processors stays here: audio through shared buffers; control
// values, MIDI and streaming changes as events at the sample they were sent. Everything
// else arrives as UiEvent records (take(), before the block) and leaves as AudioEvent
// records (told(), in the order it happened): values and MIDI sent, streaming changes,
// sleeping and waking, messages for the GUI, and the patch's own inputs taking effect.
// The user-interface side logs them and hands them on to the GUIs.
//
// Once set up, take() and runBlock() allocate nothing, take no lock and write no file,
// in steady state: a growable graph (offline) may grow a queue the first time a patch
// needs more room, a fixed one (live) never does and counts what it had to refuse. What
// the modules do inside runBlock is theirs. File inputs are read on the user-interface side
// (feedFiles), ahead of the blocks that play them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioBuffer.h"
#include "EventQueue.h"
#include "Patch.h"
#include "ProcessorHostObject.h"
#include "RealTimeGuard.h"
#include "RecordQueue.h"
#include "RefPtr.h"
#include "SignalSource.h"
#include "TimedEvent.h"

namespace gmpi {
struct IMpPlugin2;
}  // namespace gmpi

namespace kvxhost {
class Library;
}

namespace kvxhost::engine {

// Where a pin's value goes: a GUI pin, a processor input, or a parameter.
struct Route {
    enum To { gui, processor, parameter } to;
    int32_t node;  // GUI or processor node index; parameter index
    int32_t pin;
};

// [user-interface side -> audio side]
// mark: a live host that records holds the records after it until the block that starts at
// its sample, so that what the user did lands where the recording says (the graph takes
// nothing from it).
// swap: a live host's processors made again from a rebuilt library (the record's bytes
// hold its pointer to them), on the same way as the messages and values the GUIs send, so
// that what was sent before it reaches the old instances and what was sent after it the
// new ones (the graph takes nothing from it; the live host swaps them in with swapIn).
struct UiEvent {
    enum Kind : int32_t { pinValue, guiMessage, midi, mark, swap } kind;
    int32_t node;    // processor node
    int32_t pin;     // input pin (a MIDI input for midi); message id
    int64_t sample;  // pinValue, midi: when (a time before the block it is taken in means at its start)
    // A value the user set from outside the patch (a live host's view, its keys): logged as
    // "set" when it takes effect, as a patch's timeline value is. The pin outlives the run.
    const Endpoint* user = nullptr;
};

// [audio side -> user-interface side]
struct AudioEvent {
    enum Kind : int32_t { value, streaming, sleep, wake, message, set } kind;
    int64_t sample;
    int32_t node;              // processor node
    int32_t pin;               // value, streaming: output pin; set: input pin; message: id
    gmpi::PinDatatype type;    // value, set
    bool on;                   // streaming
    const std::string* label;  // set: the input as the patch names it
    int64_t block = 0;         // the start of the block that told it
};

// A processor made again from a rebuilt library, waiting to take its node's place at a
// block boundary; after the swap it holds the instance it replaced, for the user-interface
// side to release. Made and released on the user-interface side only.
struct ProcessorSwap {
    int32_t node = -1;
    std::unique_ptr<ProcessorHostObject> host;  // before the instance, which goes first
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> plugin;
    std::vector<AudioBuffer> scratch;  // buffers of audio pins the patch does not know
    std::vector<int32_t> restore;      // inputs that get the values the node's last instance had
    std::vector<int32_t> forgotten;    // after the swap: of those, the ones whose value was too long to keep
};

class AudioGraph {
public:
    // growable: offline (see above). The patch must outlive the graph.
    AudioGraph(const Patch& patch, bool growable);
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // [main thread] Set-up, in this order: every processor, then connect().
    // Creates and attaches the instance's processor; answers its node index. Throws PatchError.
    int32_t addProcessor(size_t instance, Library& library);
    // An audio input that no connection and no signal of the patch feeds, to be filled from
    // outside before each block (a live host's input port): it streams from the start.
    // Before connect(); false for a pin that is fed otherwise.
    bool feedFromOutside(const Endpoint& pin);
    // Whether a processor input is fed by a connection or an input of the patch.
    bool fedByPatch(const Endpoint& pin) const;
    // Routes, audio inputs and their signals, buffers bound, every processor activated, the
    // run order, the patch's inputs and timeline. guiOf: GUI node index by instance, or -1.
    void connect(const std::vector<int32_t>& guiOf);

    // [audio thread]
    void take(const UiEvent& event, const void* data, int32_t size) noexcept;
    // Runs samples [start, start + count); count at most the patch's block size.
    void runBlock(int64_t start, int32_t count) noexcept;
    RecordQueue<AudioEvent>& told() noexcept { return told_; }
    // The records, and their bytes, one block may tell: what a live host's pipe for them
    // needs room for, a block at a time. Known once connected.
    size_t toldCapacity() const;
    size_t toldByteCapacity() const;

    // Read-only once set up, from any thread.
    int32_t nodeOf(size_t instance) const { return nodeOf_[instance]; }
    size_t size() const { return nodes_.size(); }
    const std::string& name(int32_t node) const;
    int32_t instanceOf(int32_t node) const;
    const std::string& outputLabel(int32_t node, int32_t pin) const;
    // The GUI pins a processor output feeds, or null.
    const std::vector<Route>* guiRoutes(int32_t node, int32_t pin) const;
    // The buffer of a processor audio pin as the last block left it.
    const float* audioBuffer(const Endpoint& pin) const;
    // [audio thread] The buffer of an input fed from outside, to fill before runBlock.
    float* outsideInput(const Endpoint& pin);

    // [set-up] Keep each processor input's last value after every block, for an instance
    // made again (prepareSwap) to start from: a host that swaps rebuilt processors in asks
    // for it, and nothing else pays for it.
    void keepInputValues(bool on) { keepInputValues_ = on; }
    // Time inside runBlock, summed over every processor (measured only when on).
    void setTimeModules(bool on) { timeModules_ = on; }
    // The real-time watch armed around each processor's runBlock alone (the host's own
    // work inside its callbacks paused), for a host that runs offline and wants to know
    // which module broke the rules. The first finding is kept (raw, as the watch caught
    // it) with the patch instance whose call it was; watchInstance() is -1 while none.
    void setWatchModules(bool on) { watchModules_ = on; }
    bool watchingModules() const { return watchModules_; }
    int32_t watchInstance() const { return watchInstance_; }
    const realtime::RawViolation& watchFinding() const { return watchFinding_; }
    std::chrono::nanoseconds moduleTime() const { return moduleTime_; }
    // [audio thread] Time inside one processor's runBlock in the last block (0 when it slept
    // or nothing was measured).
    std::chrono::nanoseconds lastBlockTime(int32_t node) const noexcept;
    // Events and records a fixed graph had to refuse (full queues); 0 offline. [any thread]
    int64_t refused() const noexcept { return refusedTotal_.load(std::memory_order_relaxed); }
    struct Refusals {
        int64_t queued = 0;                                          // events for processors, all nodes together
        std::vector<int64_t> byNode;                                 // of those, by node
        int64_t told = 0;                                            // records of what the processors told
        int64_t messages = 0;                                        // messages from the GUIs
        std::vector<size_t> queueEvents;                             // the room there was: each node's queue,
        size_t queueBytes = 0;                                       // its long values,
        size_t toldRecords = 0, toldBytes = 0, messageCapacity = 0;  // the records of one block, the messages
    };
    Refusals refusals() const;

    // [user-interface side] Reads the file inputs ahead of the blocks (FileFeed): a run
    // before each block, a live host at each turn.
    void feedFiles() noexcept;
    // [user-interface side] Each file input's state: a failure that silenced it (its
    // file's name and why, the input and the sample from which it is silent), and samples
    // the audio side played as silence because they had not been read yet (starved).
    struct FileState {
        std::string input;  // its label
        std::string failure;
        int64_t starved;
    };
    std::vector<FileState> files() const;
    // [user-interface side] The first file input's failure in words as files() gives it,
    // or empty: cheap enough to ask before every block.
    std::string fileFailure() const {
        const Fed* fed = failedFile();
        return fed != nullptr ? fileFailureText(*fed) : std::string();
    }

    // [user-interface thread] A new instance of a node's module from `library`, attached,
    // its buffers bound (the node's own; a scratch buffer for an audio pin `now` has and the
    // patch does not) and activated; it hears nothing until swapped in. `restore`: the inputs
    // that still mean what they meant (index, datatype and name), which start at the values
    // the node's instance has when swapped. Throws PatchError.
    std::unique_ptr<ProcessorSwap> prepareSwap(int32_t node, Library& library, const ModuleDescription& now,
                                               std::vector<int32_t> restore);
    // [audio thread, between blocks] The swap's instance takes the node's place; the swap
    // then holds the old one. Messages taken for the node before the swap are delivered to
    // the old instance first; the old instance's host object is closed (a late call from it
    // does nothing); the notes its MIDI outputs left playing are ended downstream (a Note
    // Off each, at the next block's start). Allocates nothing.
    void swapIn(ProcessorSwap& swap) noexcept;
    // [any thread] The patch instance whose processor is inside a call from the graph
    // (runBlock, guiMessage) now, or -1: for a host that must name a module that does not
    // return.
    int32_t runningInstance() const noexcept { return running_.load(std::memory_order_relaxed); }

    // [main thread] Releases every processor; answers what went wrong (references kept).
    std::vector<std::string> release();

    struct Node;

private:
    friend class GraphProcessorHost;
    void onPinValue(int32_t node, int32_t position, int32_t pin, int32_t size, const void* data) noexcept;
    void onPinStreaming(int32_t node, int32_t position, int32_t pin, bool streaming) noexcept;
    void onRequestSleep(int32_t node) noexcept;
    void onGuiMessage(int32_t node, int32_t id, int32_t size, const void* data) noexcept;

    void buildScripts();
    void sizeFromPatch();
    void order();
    static size_t loopToBreak(const std::vector<std::vector<size_t>>& downstream, const std::vector<bool>& placed);
    void bindAndActivate();
    // The steps of one processor's block, in order.
    bool deliverMessages(Node& node) noexcept;
    void holdOutputs(Node& node, int32_t count) noexcept;
    void takeBlockEvents(Node& node, size_t queued) noexcept;
    void remember(Node& node) noexcept;
    void runNode(Node& node, int32_t count) noexcept;
    void tell(const AudioEvent& event, const void* data = nullptr, int32_t size = 0) noexcept;
    int64_t arrival(const Node& target, int64_t at) const noexcept;

    const Patch& patch_;
    bool growable_;
    std::vector<std::pair<int32_t, int32_t>> outside_;  // (instance, pin) fed from outside
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Node*> runOrder_;
    std::vector<int32_t> nodeOf_;  // by instance, -1 for none
    struct Fed {
        int32_t instance, pin;
        FileFeed* feed;  // the node's source's
    };
    std::vector<Fed> fed_;  // the file inputs
    const Fed* failedFile() const noexcept;
    std::string fileFailureText(const Fed& fed) const;
    RecordQueue<AudioEvent> told_;
    // Messages taken for the coming block, delivered before each processor runs.
    struct Message {
        int32_t node, id;
        size_t offset;
        int32_t size;
    };
    std::vector<Message> messages_;
    std::vector<uint8_t> messageBytes_;
    std::atomic<int64_t> refusedMessages_{0}, refusedTold_{0};
    std::atomic<int64_t> refusedTotal_{0};  // every refusal of every kind, one load for each turn's question
    bool keepInputValues_ = false;

    const Node* runningNode_ = nullptr;  // [audio thread] whose runBlock is in progress
    int64_t blockStart_ = 0;
    int32_t blockCount_ = 0;
    int32_t lastCount_ = 0;
    bool timeModules_ = false;
    bool watchModules_ = false;
    int32_t watchInstance_ = -1;
    realtime::RawViolation watchFinding_;
    std::chrono::nanoseconds moduleTime_{0};
    std::atomic<int32_t> running_{-1};
};

}  // namespace kvxhost::engine
