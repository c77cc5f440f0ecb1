#include "AudioGraph.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "FloatEnvironment.h"
#include "HeldNotes.h"
#include "IMpPlugin.h"
#include "Instances.h"
#include "InterfaceIds.h"
#include "ModuleKind.h"
#include "ProcessorHostObject.h"

namespace kvxhost::engine {

using gmpi_sdk::RefPtr;

namespace {

// Room a graph starts with; an offline graph grows past it when a patch needs more. What
// the patch itself says will come (its inputs and timeline) is counted on top (connect()).
constexpr size_t queuedEvents = 4096;      // waiting for one processor at once
constexpr size_t queuedBytes = 64 * 1024;  // of those, longer than an event holds
constexpr size_t toldRecords = 8192;       // told in one block, all processors together
constexpr size_t toldBytes = 256 * 1024;
constexpr size_t takenMessages = 4096;  // from the GUIs before one block
constexpr size_t takenMessageBytes = 256 * 1024;
constexpr size_t rememberedBytes = 1024;                  // of one input's last value, for an instance made again
constexpr size_t mostGrowableMessages = size_t{1} << 20;  // an offline graph takes at most

}  // namespace

// While the graph watches its modules, what the host does in a callback is its own.
class Watched {
public:
    explicit Watched(const AudioGraph& graph) {
        if (graph.watchingModules()) pause_.emplace();
    }

private:
    std::optional<realtime::Pause> pause_;
};

// The host object of one processor: calls go to the graph, tagged with the node. One made
// for a swap is closed until it is swapped in: what its instance says while being set up
// on the user-interface thread would reach the audio thread's queues from the wrong thread.
class GraphProcessorHost final : public ProcessorHostObject {
public:
    GraphProcessorHost(AudioGraph& graph, int32_t node, int32_t frames, float rate, bool open = true)
        : graph_(graph), node_(node), open_(open) {
        blockSize = frames;
        sampleRate = rate;
    }
    void open() noexcept { open_.store(true, std::memory_order_release); }
    // An instance swapped out may still call (from its destructor, or a thread of its own):
    // nothing it says reaches the graph the audio thread runs.
    void close() noexcept { open_.store(false, std::memory_order_release); }
    bool isOpen() const noexcept { return open_.load(std::memory_order_acquire); }

private:
    int32_t onPinValue(int32_t position, int32_t pin, int32_t size, const void* data) override {
        if (malformed(size, data)) return gmpi::RESULT_FAIL;
        const Watched host(graph_);
        if (isOpen()) graph_.onPinValue(node_, position, pin, size, data);
        return gmpi::RESULT_OK;
    }
    int32_t onPinStreaming(int32_t position, int32_t pin, bool streaming) override {
        const Watched host(graph_);
        if (isOpen()) graph_.onPinStreaming(node_, position, pin, streaming);
        return gmpi::RESULT_OK;
    }
    int32_t onRequestSleep() override {
        const Watched host(graph_);
        if (isOpen()) graph_.onRequestSleep(node_);
        return gmpi::RESULT_OK;
    }
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) override {
        if (malformed(size, data)) return gmpi::RESULT_FAIL;
        const Watched host(graph_);
        if (isOpen()) graph_.onGuiMessage(node_, id, size, data);
        return gmpi::RESULT_OK;
    }

    AudioGraph& graph_;
    int32_t node_;
    std::atomic<bool> open_;
};

// One of the patch's own inputs or timeline entries for a processor, or a streaming change
// of a signal it is fed: known before the run, so it waits here rather than in the queue.
// Its bytes are the patch's.
struct ScriptEvent {
    int64_t time;
    int32_t kind;
    int32_t pin;
    const uint8_t* data;
    int32_t size;
    const std::string* label;  // logged as it takes effect; null for a streaming change
    gmpi::PinDatatype type;
};

struct AudioGraph::Node {
    Node(bool growable) : queue(queuedEvents, queuedBytes, growable) {}

    int32_t instance = -1;
    std::string name;
    std::unique_ptr<ProcessorHostObject> host;
    RefPtr<gmpi::IMpPlugin2> plugin;

    // Audio buffers are AudioBuffers: a bridged processor works on them in place.
    std::map<int32_t, AudioBuffer> outputs;  // audio output buffers by pin
    std::map<int32_t, const float*> inputs;  // audio input buffers by pin
    struct Source {
        int32_t pin;
        std::unique_ptr<SignalSource> signal;  // null for an input fed from outside
        AudioBuffer buffer;
        bool outsideStart = true;  // fed from outside: it streams from 0, not yet announced

        // The sample of its next streaming change, or SignalSource::never.
        int64_t nextChange() const noexcept {
            if (signal) return signal->nextChange();
            return outsideStart ? 0 : SignalSource::never;
        }
        SignalSource::Change takeChange() noexcept {
            if (signal) return signal->takeChange();
            outsideStart = false;
            return {0, true};
        }
    };
    std::vector<Source> sources;
    std::map<int32_t, std::vector<Route>> routes;        // to processors, by output pin
    std::map<int32_t, std::vector<Route>> guiRoutes;     // to GUI pins, by output pin
    std::map<int32_t, std::string> labels;               // output pin labels
    std::map<int32_t, gmpi::PinDatatype> types;          // output pin datatypes
    std::vector<std::pair<int32_t, HeldNotes>> notesOn;  // by MIDI output pin: the notes it left playing

    std::vector<ScriptEvent> script;  // in time order
    size_t nextScript = 0;
    EventQueue queue;
    // The block's events: room for the most the script has in any block, the whole queue,
    // the restored inputs and the startup event, so that a fixed graph never refuses here.
    std::vector<gmpi::TimedEvent> block;
    std::atomic<int64_t> refusedEvents{0};  // that did not fit the block's list
    bool asleep = false;
    bool sleepRequested = false;
    bool ran = false;                      // has run in the current block
    bool held = false;                     // asleep, and its outputs already hold their last values throughout
    std::chrono::nanoseconds lastTime{0};  // inside runBlock in the last block, when timed

    // Each input's last value (or streaming state), for an instance made again to start from.
    struct Remembered {
        int32_t pin;
        bool audio;
        bool known = false;
        bool tooLong = false;  // the last value did not fit: forgotten
        bool streaming = false;
        std::vector<uint8_t> bytes;  // reserved: taking a value never allocates
    };
    std::vector<Remembered> remembered;
    bool fresh = false;                // swapped in: its first block starts with `restore`
    size_t restored = 0;               // events of the block that came from `restore`
    std::vector<int32_t> restore;      // pins whose remembered values the fresh instance gets
    std::vector<AudioBuffer> scratch;  // buffers of pins only the instance knows
};

AudioGraph::AudioGraph(const Patch& patch, bool growable)
    : patch_(patch), growable_(growable), nodeOf_(patch.instances.size(), -1), told_(toldRecords, toldBytes, growable) {
    messages_.reserve(takenMessages);
    messageBytes_.reserve(takenMessageBytes);
}

AudioGraph::~AudioGraph() { release(); }

int32_t AudioGraph::addProcessor(size_t i, Library& library) {
    const Instance& instance = patch_.instances[i];
    auto node = std::make_unique<Node>(growable_);
    node->instance = static_cast<int32_t>(i);
    node->name = instance.name;
    const auto index = static_cast<int32_t>(nodes_.size());
    node->host =
        std::make_unique<GraphProcessorHost>(*this, index, patch_.blockSize, static_cast<float>(patch_.sampleRate));
    node->plugin = createInstance<gmpi::IMpPlugin2>(patch_, instance, library, gmpi::MP_KIND_PROCESSOR, nullptr,
                                                    gmpi::MP_IID_PLUGIN2, "IMpPlugin2");
    node->plugin->attachHost(node->host->unknown());
    // Every output gets its label and datatype for the log; audio outputs get a buffer.
    for (const auto& pin : instance.module->processorPins) {
        if (!pin.output) continue;
        node->labels[pin.index] = pinLabel(patch_, node->instance, Side::processor, pin.index);
        node->types[pin.index] = pin.datatype;
        if (pin.datatype == gmpi::DATATYPE_AUDIO)
            node->outputs[pin.index].assign(static_cast<size_t>(patch_.blockSize), 0.0f);
        if (pin.datatype == gmpi::DATATYPE_MIDI) node->notesOn.emplace_back(pin.index, HeldNotes{});
    }
    nodeOf_[i] = index;
    nodes_.push_back(std::move(node));
    return index;
}

void AudioGraph::connect(const std::vector<int32_t>& guiOf) {
    for (const Connection& c : patch_.connections) {
        if (c.from.side != Side::processor) continue;
        Node& from = *nodes_[static_cast<size_t>(nodeOf_[static_cast<size_t>(c.from.instance)])];
        if (c.to.side == Side::gui)
            from.guiRoutes[c.from.index].push_back({Route::gui, guiOf[static_cast<size_t>(c.to.instance)], c.to.index});
        else
            from.routes[c.from.index].push_back(
                {Route::processor, nodeOf_[static_cast<size_t>(c.to.instance)], c.to.index});
    }

    // Audio inputs read their upstream output's buffer, or a signal of their own.
    for (auto& node : nodes_) {
        const Instance& instance = patch_.instances[static_cast<size_t>(node->instance)];
        for (const auto& pin : instance.module->processorPins) {
            if (pin.output || pin.datatype != gmpi::DATATYPE_AUDIO) continue;
            const float* upstream = nullptr;
            for (const Connection& c : patch_.connections) {
                if (c.to.side != Side::processor || c.to.instance != node->instance || c.to.index != pin.index)
                    continue;
                Node& from = *nodes_[static_cast<size_t>(nodeOf_[static_cast<size_t>(c.from.instance)])];
                upstream = from.outputs[c.from.index].data();
            }
            if (upstream != nullptr) {
                node->inputs[pin.index] = upstream;
                continue;
            }
            Node::Source source;
            source.pin = pin.index;
            source.buffer.assign(static_cast<size_t>(patch_.blockSize), 0.0f);
            const bool outside = std::find(outside_.begin(), outside_.end(),
                                           std::make_pair(node->instance, pin.index)) != outside_.end();
            if (outside) {
                node->sources.push_back(std::move(source));
                node->inputs[pin.index] = node->sources.back().buffer.data();
                continue;
            }
            Signal signal;  // an input nothing feeds holds 0
            for (const Input& input : patch_.inputs)
                if (input.pin.side == Side::processor && input.pin.instance == node->instance &&
                    input.pin.index == pin.index)
                    signal = input.signal;
            signal = stepsFromConstant(signal);
            for (const TimelineEntry& entry : patch_.timeline)
                if (entry.pin.side == Side::processor && entry.pin.instance == node->instance &&
                    entry.pin.index == pin.index)
                    signal.steps.emplace_back(entry.sample, entry.level);
            std::stable_sort(signal.steps.begin(), signal.steps.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // A file is read ahead of the blocks: by a run before each block, by a live host
            // at each turn, far enough ahead to outlast a slow one.
            const size_t ahead =
                growable_ ? static_cast<size_t>(patch_.blockSize)
                          : static_cast<size_t>(2 * patch_.sampleRate) + 4 * static_cast<size_t>(patch_.blockSize);
            source.signal =
                std::make_unique<SignalSource>(std::move(signal), patch_.sampleRate, patch_.durationSamples, ahead);
            node->sources.push_back(std::move(source));
            node->inputs[pin.index] = node->sources.back().buffer.data();
        }
    }
    for (auto& node : nodes_) {
        const Instance& instance = patch_.instances[static_cast<size_t>(node->instance)];
        for (const auto& pin : instance.module->processorPins) {
            if (pin.output || pin.datatype == gmpi::DATATYPE_MIDI) continue;
            Node::Remembered remembered{pin.index, pin.datatype == gmpi::DATATYPE_AUDIO, false, false, false, {}};
            if (!remembered.audio) remembered.bytes.reserve(rememberedBytes);
            node->remembered.push_back(std::move(remembered));
        }
    }
    for (auto& node : nodes_)
        for (auto& source : node->sources)
            if (source.signal && source.signal->feed() != nullptr)
                fed_.push_back({node->instance, source.pin, source.signal->feed()});
    bindAndActivate();
    order();
    buildScripts();
    sizeFromPatch();
    feedFiles();
}

// Room for what the patch says can come, on top of what every graph starts with: each
// node's script (the most events, and bytes, it has in any stretch of one block); for its
// queue, two events (a value and its reset, a streaming start and stop) at every sample of a
// block from each connection into it; and for the told records, what its script sets and
// what its outputs may send back for each of those events (a value, or a streaming stop and
// start, on each).
void AudioGraph::sizeFromPatch() {
    size_t told = toldRecords, toldBytesNeeded = toldBytes;
    const auto block = static_cast<size_t>(patch_.blockSize);
    for (auto& node : nodes_) {
        size_t inbound = 0;
        for (const Connection& c : patch_.connections)
            if (c.to.side == Side::processor && c.to.instance == node->instance) ++inbound;
        node->queue.reserve(std::max(queuedEvents, 2 * block * inbound));
        size_t most = 0, mostBytes = 0, bytes = 0;
        for (size_t first = 0, last = 0; last < node->script.size(); ++last) {
            bytes += static_cast<size_t>(std::max(node->script[last].size, 0));
            while (node->script[last].time - node->script[first].time >= patch_.blockSize)
                bytes -= static_cast<size_t>(std::max(node->script[first++].size, 0));
            most = std::max(most, last - first + 1);
            mostBytes = std::max(mostBytes, bytes);
        }
        // A signal's streaming state can change at any sample, worked out as the run goes.
        node->block.reserve(most + node->queue.capacity() + node->remembered.size() + 1 + node->sources.size() * block);
        const size_t answers = 1 + 2 * node->labels.size();
        told += most * answers;
        toldBytesNeeded += (mostBytes + most * sizeof(float)) * answers;
    }
    told_.reserve(told, toldBytesNeeded);
}

void AudioGraph::feedFiles() noexcept {
    for (const Fed& fed : fed_) fed.feed->fill();
}

std::vector<AudioGraph::FileState> AudioGraph::files() const {
    std::vector<FileState> states;
    for (const Fed& fed : fed_)
        states.push_back({pinLabel(patch_, fed.instance, Side::processor, fed.pin),
                          fed.feed->failure().empty() ? std::string() : fileFailureText(fed), fed.feed->starved()});
    return states;
}

const AudioGraph::Fed* AudioGraph::failedFile() const noexcept {
    for (const Fed& fed : fed_)
        if (!fed.feed->failure().empty()) return &fed;
    return nullptr;
}

std::string AudioGraph::fileFailureText(const Fed& fed) const {
    return fed.feed->failure() + " (the input " + pinLabel(patch_, fed.instance, Side::processor, fed.pin) +
           ", from sample " + std::to_string(fed.feed->failedAt()) + ")";
}

void AudioGraph::bindAndActivate() {
    for (auto& node : nodes_) {
        for (const auto& [pin, buffer] : node->inputs) node->plugin->bindBuffer(pin, const_cast<float*>(buffer));
        for (auto& [pin, buffer] : node->outputs) node->plugin->bindBuffer(pin, buffer.data());
        node->plugin->activate();
    }
}

// Upstream before downstream, so values sent in a block reach their destination in the
// same block. Kahn's order over processor-to-processor connections, ties in patch order.
// Where only loops are left, one is broken at its earliest instance in the patch, which
// goes first and hears the rest of its loop a block late; the loop broken is one that
// nothing else left feeds, so that no instance outside a loop (one the loop feeds) is
// taken for it and heard a block late itself.
void AudioGraph::order() {
    const size_t n = nodes_.size();
    std::vector<std::vector<size_t>> downstream(n);
    std::vector<int32_t> inDegree(n, 0);
    for (const Connection& c : patch_.connections) {
        if (c.from.side != Side::processor || c.to.side != Side::processor) continue;
        const auto a = static_cast<size_t>(nodeOf_[static_cast<size_t>(c.from.instance)]);
        const auto b = static_cast<size_t>(nodeOf_[static_cast<size_t>(c.to.instance)]);
        if (a == b) continue;
        downstream[a].push_back(b);
        ++inDegree[b];
    }
    std::vector<bool> placed(n, false);
    while (runOrder_.size() < n) {
        size_t next = n;
        for (size_t i = 0; i < n && next == n; ++i)
            if (!placed[i] && inDegree[i] == 0) next = i;
        if (next == n) next = loopToBreak(downstream, placed);
        placed[next] = true;
        runOrder_.push_back(nodes_[next].get());
        for (size_t d : downstream[next]) --inDegree[d];
    }
}

// The earliest instance of a loop that nothing outside it feeds, among those not placed:
// it reaches itself, and every instance left that reaches it is reached from it.
size_t AudioGraph::loopToBreak(const std::vector<std::vector<size_t>>& downstream, const std::vector<bool>& placed) {
    const size_t n = downstream.size();
    const auto reachedFrom = [&](size_t from) {
        std::vector<bool> seen(n, false);
        std::vector<size_t> next = downstream[from];
        while (!next.empty()) {
            const size_t v = next.back();
            next.pop_back();
            if (placed[v] || seen[v]) continue;
            seen[v] = true;
            next.insert(next.end(), downstream[v].begin(), downstream[v].end());
        }
        return seen;
    };
    for (size_t i = 0; i < n; ++i) {
        if (placed[i]) continue;
        const std::vector<bool> fromI = reachedFrom(i);
        if (!fromI[i]) continue;
        bool fedFromOutside = false;
        for (size_t u = 0; u < n && !fedFromOutside; ++u) fedFromOutside = !placed[u] && !fromI[u] && reachedFrom(u)[i];
        if (!fedFromOutside) return i;
    }
    for (size_t i = 0; i < n; ++i)
        if (!placed[i]) return i;  // not reached: only loops are left when this is asked
    return 0;
}

// What each processor is told before the run: the patch's inputs, then its timeline, each
// in time order (equal times in that order). The streaming changes of the signals on its
// unconnected audio inputs come before them at equal times; they are worked out as the run
// reaches them (takeBlockEvents), never listed ahead.
void AudioGraph::buildScripts() {
    const auto add = [this](const Endpoint& pin, int64_t time, const std::vector<uint8_t>& bytes) {
        Node& node = *nodes_[static_cast<size_t>(nodeOf_[static_cast<size_t>(pin.instance)])];
        const bool midi = pin.type == gmpi::DATATYPE_MIDI;
        node.script.push_back(
            {time, midi ? gmpi::EVENT_MIDI : gmpi::EVENT_PIN_VALUE, pin.index, bytes.data(),
             static_cast<int32_t>(bytes.size()), &pin.label,
             midi ? gmpi::DATATYPE_MIDI : describedType(patch_, pin.instance, Side::processor, pin.index)});
    };
    for (const Input& input : patch_.inputs) {
        if (input.pin.side != Side::processor || input.pin.type == gmpi::DATATYPE_AUDIO) continue;
        if (input.pin.type == gmpi::DATATYPE_MIDI && input.value.empty()) {
            for (const auto& message : input.midi) add(input.pin, message.sample, message.bytes);
        } else {
            add(input.pin, 0, input.value);
        }
    }
    for (const TimelineEntry& entry : patch_.timeline)
        if (entry.pin.side == Side::processor && entry.pin.type != gmpi::DATATYPE_AUDIO)
            add(entry.pin, entry.sample, entry.value);
    for (auto& node : nodes_)
        std::stable_sort(node->script.begin(), node->script.end(),
                         [](const ScriptEvent& a, const ScriptEvent& b) { return a.time < b.time; });
}

void AudioGraph::take(const UiEvent& event, const void* data, int32_t size) noexcept {
    if (event.kind == UiEvent::mark || event.kind == UiEvent::swap || event.node < 0 ||
        static_cast<size_t>(event.node) >= nodes_.size())
        return;
    if (event.kind == UiEvent::pinValue || event.kind == UiEvent::midi) {
        if (!nodes_[static_cast<size_t>(event.node)]->queue.schedule(
                event.sample, event.kind == UiEvent::midi ? gmpi::EVENT_MIDI : gmpi::EVENT_PIN_VALUE, event.pin, data,
                size, event.user))
            refusedTotal_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto count = static_cast<size_t>(std::max(size, 0));
    const bool full =
        growable_ ? messages_.size() >= mostGrowableMessages
                  : messages_.size() == messages_.capacity() || messageBytes_.capacity() - messageBytes_.size() < count;
    if (full) {
        refusedMessages_.fetch_add(1, std::memory_order_relaxed);
        refusedTotal_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    try {
        const size_t offset = messageBytes_.size();
        messageBytes_.resize(offset + count);
        if (count > 0) std::memcpy(messageBytes_.data() + offset, data, count);
        messages_.push_back({event.node, event.pin, offset, static_cast<int32_t>(count)});
    } catch (...) {
        refusedMessages_.fetch_add(1, std::memory_order_relaxed);
        refusedTotal_.fetch_add(1, std::memory_order_relaxed);
    }
}

void AudioGraph::runBlock(int64_t start, int32_t count) noexcept {
    const realtime::AudioFloatScope floatRule;  // flush-to-zero and denormals-are-zero, as hosts run processors
    blockStart_ = start;
    blockCount_ = count;
    for (auto& node : nodes_) {
        node->ran = false;
        node->lastTime = std::chrono::nanoseconds{0};
    }
    for (Node* node : runOrder_) {
        for (auto& source : node->sources)
            if (source.signal) source.signal->render(start, count, source.buffer.data());
        const bool woken = !messages_.empty() && deliverMessages(*node);
        const int64_t end = start + count;
        const size_t queued = node->queue.dueBefore(end);
        bool due = queued > 0 || (node->nextScript < node->script.size() && node->script[node->nextScript].time < end);
        if (node->asleep && !due)  // only a sleeping node needs to know
            for (const auto& source : node->sources) due = due || source.nextChange() < end;
        if (node->asleep && !due && !woken) {
            holdOutputs(*node, count);
        } else {
            if (node->asleep) {
                node->asleep = false;
                tell({AudioEvent::wake, start, nodeOf_[static_cast<size_t>(node->instance)], -1, gmpi::DATATYPE_AUDIO,
                      false, nullptr});
            }
            takeBlockEvents(*node, queued);
            node->queue.dropFirst(queued);
            runNode(*node, count);
            if (keepInputValues_) remember(*node);  // the block's data stays in place until the queue is recycled
            node->queue.recycle();
        }
        node->ran = true;
    }
    messages_.clear();
    messageBytes_.clear();
    lastCount_ = count;
}

// Messages from the GUI arrive in guiMessage before the block; any of them wakes the node.
bool AudioGraph::deliverMessages(Node& node) noexcept {
    bool any = false;
    const auto index = nodeOf_[static_cast<size_t>(node.instance)];
    for (const Message& message : messages_) {
        if (message.node != index) continue;
        any = true;
        running_.store(node.instance, std::memory_order_relaxed);
        node.plugin->guiMessage(message.id, message.size, messageBytes_.data() + message.offset);
    }
    running_.store(-1, std::memory_order_relaxed);
    return any;
}

// A sleeping module's outputs hold their last values. Once filled, nothing writes them
// until the module runs again, so later blocks of the same sleep cost nothing.
void AudioGraph::holdOutputs(Node& node, int32_t count) noexcept {
    if (lastCount_ <= 0 || (node.held && count <= lastCount_)) return;
    for (auto& [pin, buffer] : node.outputs)
        std::fill(buffer.begin(), buffer.begin() + count, buffer[static_cast<size_t>(lastCount_ - 1)]);
    node.held = true;
}

// This block's events, the patch's own and those sent to the node, merged in time order
// (the patch's first at equal times) into its TimedEvent list. Longer data stays where it
// is (the patch's, or the queue's storage) until the block is over. The patch's own inputs
// are told as they take effect. `queued`: how many of the queue's events are due.
void AudioGraph::takeBlockEvents(Node& node, size_t queued) noexcept {
    node.block.clear();
    const auto push = [&](const gmpi::TimedEvent& e) {
        if (node.block.size() == node.block.capacity() && !growable_) {
            node.refusedEvents.fetch_add(1, std::memory_order_relaxed);
            refusedTotal_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        try {
            node.block.push_back(e);
        } catch (...) {
            node.refusedEvents.fetch_add(1, std::memory_order_relaxed);
            refusedTotal_.fetch_add(1, std::memory_order_relaxed);
        }
    };
    if (blockStart_ == 0 || node.fresh) {
        gmpi::TimedEvent startup{};
        startup.kind = gmpi::EVENT_STARTUP;
        startup.pin = -1;
        push(startup);
    }
    node.restored = node.block.size();
    if (node.fresh) {
        // A swapped-in instance starts where the one it replaced was.
        node.fresh = false;
        for (const Node::Remembered& r : node.remembered) {
            if (!r.known || std::find(node.restore.begin(), node.restore.end(), r.pin) == node.restore.end()) continue;
            gmpi::TimedEvent e{};
            e.pin = r.pin;
            if (r.audio) {
                if (!r.streaming) continue;
                e.kind = gmpi::EVENT_STREAMING_START;
            } else {
                e.kind = gmpi::EVENT_PIN_VALUE;
                e.size = static_cast<int32_t>(r.bytes.size());
                if (r.bytes.size() <= sizeof e.inlineData)
                    std::memcpy(e.inlineData, r.bytes.data(), r.bytes.size());
                else
                    e.data = reinterpret_cast<const char*>(r.bytes.data());
            }
            push(e);
        }
        node.restored = node.block.size();
    }
    const int64_t end = blockStart_ + blockCount_;
    size_t q = 0;
    const auto event = [&](int64_t time, int32_t kind, int32_t pin, const uint8_t* data, int32_t size) {
        gmpi::TimedEvent e{};
        e.time = static_cast<int32_t>(std::max<int64_t>(time - blockStart_, 0));
        e.kind = kind;
        e.pin = pin;
        e.size = size;
        if (size <= static_cast<int32_t>(sizeof e.inlineData)) {
            if (size > 0) std::memcpy(e.inlineData, data, static_cast<size_t>(size));
        } else {
            e.data = reinterpret_cast<const char*>(data);
        }
        push(e);
    };
    // The signals' streaming changes come first at a sample, in the order of the inputs:
    // the earliest one due in the block, looked for again only once it is taken.
    Node::Source* source = nullptr;
    const auto nextSource = [&] {
        source = nullptr;
        for (auto& s : node.sources)
            if (s.nextChange() < end && (source == nullptr || s.nextChange() < source->nextChange())) source = &s;
    };
    nextSource();
    for (;;) {
        if (source != nullptr) {
            const int64_t sourceAt = source->nextChange();
            if ((node.nextScript >= node.script.size() || sourceAt <= node.script[node.nextScript].time) &&
                (q >= queued || sourceAt <= node.queue[q].time)) {
                const SignalSource::Change change = source->takeChange();
                event(change.sample, change.streaming ? gmpi::EVENT_STREAMING_START : gmpi::EVENT_STREAMING_STOP,
                      source->pin, nullptr, 0);
                nextSource();
                continue;
            }
        }
        const bool script = node.nextScript < node.script.size() && node.script[node.nextScript].time < end;
        const bool queue = q < queued;
        if (!script && !queue) break;
        if (script && (!queue || node.script[node.nextScript].time <= node.queue[q].time)) {
            const ScriptEvent& s = node.script[node.nextScript++];
            event(s.time, s.kind, s.pin, s.data, s.size);
            if (s.label != nullptr)
                tell({AudioEvent::set, s.time, nodeOf_[static_cast<size_t>(node.instance)], s.pin, s.type, false,
                      s.label},
                     s.data, s.size);
        } else {
            const EventQueue::Event& e = node.queue[q++];
            event(e.time, e.kind, e.pin, e.bytes(), e.size);
            if (e.user != nullptr)
                tell({AudioEvent::set, std::max(e.time, blockStart_), nodeOf_[static_cast<size_t>(node.instance)],
                      e.pin, e.user->type, false, &e.user->label},
                     e.bytes(), e.size);
        }
    }
    for (size_t i = 0; i + 1 < node.block.size(); ++i) node.block[i].next = &node.block[i + 1];
}

// What the block told the node's inputs, kept for an instance made again (not what was
// restored from here: that is kept already). A value too long to keep is forgotten.
void AudioGraph::remember(Node& node) noexcept {
    for (size_t i = node.restored; i < node.block.size(); ++i) {
        const gmpi::TimedEvent& e = node.block[i];
        const bool value = e.kind == gmpi::EVENT_PIN_VALUE;
        if (!value && e.kind != gmpi::EVENT_STREAMING_START && e.kind != gmpi::EVENT_STREAMING_STOP) continue;
        for (Node::Remembered& r : node.remembered) {
            if (r.pin != e.pin) continue;
            if (r.audio) {
                r.known = !value;
                r.streaming = e.kind == gmpi::EVENT_STREAMING_START;
            } else if (value) {
                const auto size = static_cast<size_t>(std::max(e.size, 0));
                r.known = size <= r.bytes.capacity();
                r.tooLong = !r.known;
                if (r.known) {
                    const auto* bytes = static_cast<const uint8_t*>(e.bytes());
                    r.bytes.assign(bytes, bytes + size);
                }
            }
            break;
        }
    }
}

void AudioGraph::runNode(Node& node, int32_t count) noexcept {
    node.sleepRequested = false;
    node.held = false;
    runningNode_ = &node;
    const gmpi::TimedEvent* first = node.block.empty() ? nullptr : node.block.data();
    running_.store(node.instance, std::memory_order_relaxed);
    if (watchModules_) {
        realtime::arm();
        node.plugin->runBlock(count, first);
        realtime::disarm();
        if (watchInstance_ < 0 && realtime::violationCount() > 0) {
            realtime::lastRawViolation(watchFinding_);
            watchInstance_ = node.instance;
        }
    } else if (timeModules_) {
        const auto before = std::chrono::steady_clock::now();
        node.plugin->runBlock(count, first);
        node.lastTime = std::chrono::steady_clock::now() - before;
        moduleTime_ += node.lastTime;
    } else {
        node.plugin->runBlock(count, first);
    }
    runningNode_ = nullptr;
    running_.store(-1, std::memory_order_relaxed);
    if (node.sleepRequested) {
        node.asleep = true;
        tell({AudioEvent::sleep, blockStart_ + count, nodeOf_[static_cast<size_t>(node.instance)], -1,
              gmpi::DATATYPE_AUDIO, false, nullptr});
    }
}

void AudioGraph::tell(const AudioEvent& event, const void* data, int32_t size) noexcept {
    AudioEvent stamped = event;
    stamped.block = blockStart_;
    if (!told_.tryPush(stamped, data, size)) {
        refusedTold_.fetch_add(1, std::memory_order_relaxed);
        refusedTotal_.fetch_add(1, std::memory_order_relaxed);
    }
}

// A destination that has run this block already (a loop), or is running it (a processor
// connected to its own input), hears it one block later, at the same place in the block.
int64_t AudioGraph::arrival(const Node& target, int64_t at) const noexcept {
    return (target.ran || &target == runningNode_) && at < blockStart_ + blockCount_ ? at + patch_.blockSize : at;
}

void AudioGraph::onPinValue(int32_t index, int32_t position, int32_t pin, int32_t size, const void* data) noexcept {
    Node& node = *nodes_[static_cast<size_t>(index)];
    const int64_t at = blockStart_ + std::max(position, 0);
    const auto type = node.types.find(pin);
    const gmpi::PinDatatype datatype = type != node.types.end() ? type->second : gmpi::DATATYPE_FLOAT;
    tell({AudioEvent::value, at, index, pin, datatype, false, nullptr}, data, size);
    if (datatype == gmpi::DATATYPE_MIDI)
        for (auto& [output, notes] : node.notesOn)
            if (output == pin) notes.hear(data, size);
    const auto routes = node.routes.find(pin);
    if (routes == node.routes.end()) return;
    for (const Route& route : routes->second) {
        Node& target = *nodes_[static_cast<size_t>(route.node)];
        if (!target.queue.schedule(arrival(target, at),
                                   datatype == gmpi::DATATYPE_MIDI ? gmpi::EVENT_MIDI : gmpi::EVENT_PIN_VALUE,
                                   route.pin, data, size))
            refusedTotal_.fetch_add(1, std::memory_order_relaxed);
    }
}

void AudioGraph::onPinStreaming(int32_t index, int32_t position, int32_t pin, bool streaming) noexcept {
    Node& node = *nodes_[static_cast<size_t>(index)];
    const int64_t at = blockStart_ + std::max(position, 0);
    tell({AudioEvent::streaming, at, index, pin, gmpi::DATATYPE_AUDIO, streaming, nullptr});
    const auto routes = node.routes.find(pin);
    if (routes == node.routes.end()) return;
    for (const Route& route : routes->second) {
        Node& target = *nodes_[static_cast<size_t>(route.node)];
        if (!target.queue.schedule(arrival(target, at),
                                   streaming ? gmpi::EVENT_STREAMING_START : gmpi::EVENT_STREAMING_STOP, route.pin,
                                   nullptr, 0))
            refusedTotal_.fetch_add(1, std::memory_order_relaxed);
    }
}

void AudioGraph::onRequestSleep(int32_t index) noexcept { nodes_[static_cast<size_t>(index)]->sleepRequested = true; }

void AudioGraph::onGuiMessage(int32_t index, int32_t id, int32_t size, const void* data) noexcept {
    tell({AudioEvent::message, blockStart_, index, id, gmpi::DATATYPE_MIDI, false, nullptr}, data, size);
}

const std::string& AudioGraph::name(int32_t node) const { return nodes_[static_cast<size_t>(node)]->name; }

int32_t AudioGraph::instanceOf(int32_t node) const { return nodes_[static_cast<size_t>(node)]->instance; }

const std::string& AudioGraph::outputLabel(int32_t index, int32_t pin) const {
    const Node& node = *nodes_[static_cast<size_t>(index)];
    const auto label = node.labels.find(pin);
    if (label != node.labels.end()) return label->second;
    static const std::string unknown;
    return unknown;
}

size_t AudioGraph::toldCapacity() const { return told_.capacity(); }

size_t AudioGraph::toldByteCapacity() const { return told_.byteCapacity(); }

const std::vector<Route>* AudioGraph::guiRoutes(int32_t index, int32_t pin) const {
    const Node& node = *nodes_[static_cast<size_t>(index)];
    const auto routes = node.guiRoutes.find(pin);
    return routes != node.guiRoutes.end() ? &routes->second : nullptr;
}

const float* AudioGraph::audioBuffer(const Endpoint& pin) const {
    const int32_t index = nodeOf_[static_cast<size_t>(pin.instance)];
    if (index < 0) return nullptr;
    const Node& node = *nodes_[static_cast<size_t>(index)];
    const auto out = node.outputs.find(pin.index);
    if (out != node.outputs.end()) return out->second.data();
    const auto in = node.inputs.find(pin.index);
    return in != node.inputs.end() ? in->second : nullptr;
}

bool AudioGraph::fedByPatch(const Endpoint& pin) const {
    for (const Connection& c : patch_.connections)
        if (c.to.side == Side::processor && c.to.instance == pin.instance && c.to.index == pin.index) return true;
    for (const Input& input : patch_.inputs)
        if (input.pin.side == Side::processor && input.pin.instance == pin.instance && input.pin.index == pin.index)
            return true;
    return false;
}

bool AudioGraph::feedFromOutside(const Endpoint& pin) {
    if (pin.side != Side::processor || pin.output || pin.type != gmpi::DATATYPE_AUDIO || fedByPatch(pin)) return false;
    outside_.emplace_back(pin.instance, pin.index);
    return true;
}

float* AudioGraph::outsideInput(const Endpoint& pin) {
    const int32_t index = nodeOf_[static_cast<size_t>(pin.instance)];
    if (index < 0) return nullptr;
    for (auto& source : nodes_[static_cast<size_t>(index)]->sources)
        if (source.pin == pin.index && !source.signal) return source.buffer.data();
    return nullptr;
}

std::chrono::nanoseconds AudioGraph::lastBlockTime(int32_t node) const noexcept {
    if (node < 0 || static_cast<size_t>(node) >= nodes_.size()) return std::chrono::nanoseconds{0};
    return nodes_[static_cast<size_t>(node)]->lastTime;
}

AudioGraph::Refusals AudioGraph::refusals() const {
    Refusals r;
    r.told = refusedTold_.load(std::memory_order_relaxed);
    r.messages = refusedMessages_.load(std::memory_order_relaxed);
    r.queueBytes = queuedBytes;
    r.toldRecords = told_.capacity();
    r.toldBytes = told_.byteCapacity();
    r.messageCapacity = messages_.capacity();
    for (const auto& node : nodes_) {
        const int64_t queued = node->queue.refused() + node->refusedEvents.load(std::memory_order_relaxed);
        r.byNode.push_back(queued);
        r.queueEvents.push_back(node->queue.capacity());
        r.queued += queued;
    }
    return r;
}

std::unique_ptr<ProcessorSwap> AudioGraph::prepareSwap(int32_t index, Library& library, const ModuleDescription& now,
                                                       std::vector<int32_t> restore) {
    const Node& node = *nodes_[static_cast<size_t>(index)];
    const Instance& instance = patch_.instances[static_cast<size_t>(node.instance)];
    auto swap = std::make_unique<ProcessorSwap>();
    swap->node = index;
    swap->forgotten.reserve(restore.size());
    swap->restore = std::move(restore);
    swap->host = std::make_unique<GraphProcessorHost>(*this, index, patch_.blockSize,
                                                      static_cast<float>(patch_.sampleRate), false);
    swap->plugin = createInstance<gmpi::IMpPlugin2>(patch_, instance, library, gmpi::MP_KIND_PROCESSOR, nullptr,
                                                    gmpi::MP_IID_PLUGIN2, "IMpPlugin2");
    swap->plugin->attachHost(swap->host->unknown());
    // The node's buffers are read-only once connected: safe to read beside the audio thread.
    for (const auto& pin : now.processorPins) {
        if (pin.datatype != gmpi::DATATYPE_AUDIO) continue;
        float* buffer = nullptr;
        if (pin.output) {
            const auto out = node.outputs.find(pin.index);
            if (out != node.outputs.end()) buffer = const_cast<float*>(out->second.data());
        } else {
            const auto in = node.inputs.find(pin.index);
            if (in != node.inputs.end()) buffer = const_cast<float*>(in->second);
        }
        if (buffer == nullptr) {
            swap->scratch.emplace_back(static_cast<size_t>(patch_.blockSize), 0.0f);
            buffer = swap->scratch.back().data();
        }
        swap->plugin->bindBuffer(pin.index, buffer);
    }
    swap->plugin->activate();
    return swap;
}

void AudioGraph::swapIn(ProcessorSwap& swap) noexcept {
    Node& node = *nodes_[static_cast<size_t>(swap.node)];
    // What the GUI sent before the swap was meant for the instance that was there.
    for (Message& message : messages_) {
        if (message.node != swap.node) continue;
        node.plugin->guiMessage(message.id, message.size, messageBytes_.data() + message.offset);
        message.node = -1;
    }
    std::swap(node.plugin, swap.plugin);
    std::swap(node.host, swap.host);
    std::swap(node.scratch, swap.scratch);
    std::swap(node.restore, swap.restore);
    // Inputs whose last value was too long to keep start from their defaults: the swap
    // tells which (its list has room for every restored pin).
    swap.forgotten.clear();
    for (const Node::Remembered& r : node.remembered)
        if (r.tooLong && swap.forgotten.size() < swap.forgotten.capacity() &&
            std::find(node.restore.begin(), node.restore.end(), r.pin) != node.restore.end())
            swap.forgotten.push_back(r.pin);
    static_cast<GraphProcessorHost&>(*node.host).open();
    static_cast<GraphProcessorHost&>(*swap.host).close();
    // The notes the old instance left playing end where they were going.
    for (auto& [pin, notes] : node.notesOn)
        notes.release([&, output = pin](const uint8_t* bytes, int32_t size) {
            onPinValue(swap.node, blockCount_, output, size, bytes);
        });
    node.fresh = true;
    node.asleep = false;
    node.held = false;
    node.sleepRequested = false;
}

std::vector<std::string> AudioGraph::release() {
    std::vector<std::string> problems;
    for (auto& node : nodes_) node->plugin.reset();
    for (auto& node : nodes_)
        if (node->host && node->host->leakedRefs() != 0)
            problems.push_back(node->name + " kept " + std::to_string(node->host->leakedRefs()) +
                               " host reference(s) after it was destroyed");
    runOrder_.clear();
    nodes_.clear();
    return problems;
}

}  // namespace kvxhost::engine
