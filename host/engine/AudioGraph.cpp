#include "AudioGraph.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "IMpPlugin.h"
#include "Instances.h"
#include "InterfaceIds.h"
#include "ModuleKind.h"
#include "ProcessorHostObject.h"

namespace kvxhost::engine {

using gmpi_sdk::RefPtr;

namespace {

// Room a graph starts with; an offline graph grows past it when a patch needs more.
constexpr size_t queuedEvents = 4096;      // waiting for one processor at once
constexpr size_t queuedBytes = 64 * 1024;  // of those, longer than an event holds
constexpr size_t blockEvents = 1024;       // handed to one processor in one block
constexpr size_t toldRecords = 8192;       // told in one block, all processors together
constexpr size_t toldBytes = 256 * 1024;
constexpr size_t takenMessages = 256;  // from the GUIs before one block
constexpr size_t takenMessageBytes = 64 * 1024;
constexpr size_t rememberedBytes = 1024;  // of one input's last value, for an instance made again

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
    void open() noexcept { open_ = true; }

private:
    int32_t onPinValue(int32_t position, int32_t pin, int32_t size, const void* data) override {
        if (malformed(size, data)) return gmpi::RESULT_FAIL;
        const Watched host(graph_);
        if (open_) graph_.onPinValue(node_, position, pin, size, data);
        return gmpi::RESULT_OK;
    }
    int32_t onPinStreaming(int32_t position, int32_t pin, bool streaming) override {
        const Watched host(graph_);
        if (open_) graph_.onPinStreaming(node_, position, pin, streaming);
        return gmpi::RESULT_OK;
    }
    int32_t onRequestSleep() override {
        const Watched host(graph_);
        if (open_) graph_.onRequestSleep(node_);
        return gmpi::RESULT_OK;
    }
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) override {
        if (malformed(size, data)) return gmpi::RESULT_FAIL;
        const Watched host(graph_);
        if (open_) graph_.onGuiMessage(node_, id, size, data);
        return gmpi::RESULT_OK;
    }

    AudioGraph& graph_;
    int32_t node_;
    bool open_;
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
    };
    std::vector<Source> sources;
    std::map<int32_t, std::vector<Route>> routes;     // to processors, by output pin
    std::map<int32_t, std::vector<Route>> guiRoutes;  // to GUI pins, by output pin
    std::map<int32_t, std::string> labels;            // output pin labels
    std::map<int32_t, gmpi::PinDatatype> types;       // output pin datatypes

    std::vector<ScriptEvent> script;  // in time order
    size_t nextScript = 0;
    EventQueue queue;
    std::vector<gmpi::TimedEvent> block;
    int64_t refusedEvents = 0;  // that did not fit the block's list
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
    }
    node->block.reserve(blockEvents);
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
            source.signal =
                std::make_unique<SignalSource>(std::move(signal), patch_.sampleRate, patch_.durationSamples);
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
    bindAndActivate();
    order();
    buildScripts();
}

void AudioGraph::bindAndActivate() {
    for (auto& node : nodes_) {
        for (const auto& [pin, buffer] : node->inputs) node->plugin->bindBuffer(pin, const_cast<float*>(buffer));
        for (auto& [pin, buffer] : node->outputs) node->plugin->bindBuffer(pin, buffer.data());
        node->plugin->activate();
    }
}

// Upstream before downstream, so values sent in a block reach their destination in the
// same block. Kahn's order over processor-to-processor connections, ties in patch order;
// in a loop the earliest remaining instance goes first and its inputs arrive a block late.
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
        for (size_t i = 0; i < n && next == n; ++i)
            if (!placed[i]) next = i;  // a loop: break it here
        placed[next] = true;
        runOrder_.push_back(nodes_[next].get());
        for (size_t d : downstream[next]) --inDegree[d];
    }
}

// What each processor is told before the run: the streaming changes of the signals on its
// unconnected audio inputs, then the patch's inputs, then its timeline, each in time order
// (equal times in that order).
void AudioGraph::buildScripts() {
    for (auto& node : nodes_)
        for (const auto& source : node->sources) {
            if (!source.signal) {  // fed from outside: a signal that may change at any sample
                node->script.push_back(
                    {0, gmpi::EVENT_STREAMING_START, source.pin, nullptr, 0, nullptr, gmpi::DATATYPE_AUDIO});
                continue;
            }
            for (const auto& change : source.signal->changes())
                node->script.push_back({change.sample,
                                        change.streaming ? gmpi::EVENT_STREAMING_START : gmpi::EVENT_STREAMING_STOP,
                                        source.pin, nullptr, 0, nullptr, gmpi::DATATYPE_AUDIO});
        }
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
    if (event.kind == UiEvent::mark || event.node < 0 || static_cast<size_t>(event.node) >= nodes_.size()) return;
    if (event.kind == UiEvent::pinValue || event.kind == UiEvent::midi) {
        nodes_[static_cast<size_t>(event.node)]->queue.schedule(event.sample,
                                                                event.kind == UiEvent::midi ? gmpi::EVENT_MIDI
                                                                                            : gmpi::EVENT_PIN_VALUE,
                                                                event.pin, data, size, event.user);
        return;
    }
    const auto count = static_cast<size_t>(std::max(size, 0));
    if (!growable_ &&
        (messages_.size() == messages_.capacity() || messageBytes_.capacity() - messageBytes_.size() < count)) {
        ++refusedMessages_;
        return;
    }
    try {
        const size_t offset = messageBytes_.size();
        messageBytes_.resize(offset + count);
        if (count > 0) std::memcpy(messageBytes_.data() + offset, data, count);
        messages_.push_back({event.node, event.pin, offset, static_cast<int32_t>(count)});
    } catch (...) {
        ++refusedMessages_;
    }
}

void AudioGraph::runBlock(int64_t start, int32_t count) noexcept {
    blockStart_ = start;
    blockCount_ = count;
    for (auto& node : nodes_) {
        node->ran = false;
        node->lastTime = std::chrono::nanoseconds{0};
    }
    for (Node* node : runOrder_) {
        for (auto& source : node->sources)
            if (source.signal) source.signal->render(start, count, source.buffer.data());
        const bool woken = deliverMessages(*node);
        const int64_t end = start + count;
        const bool due = node->queue.dueBefore(end) > 0 ||
                         (node->nextScript < node->script.size() && node->script[node->nextScript].time < end);
        if (node->asleep && !due && !woken) {
            holdOutputs(*node, count);
        } else {
            if (node->asleep) {
                node->asleep = false;
                tell({AudioEvent::wake, start, nodeOf_[static_cast<size_t>(node->instance)], -1, gmpi::DATATYPE_AUDIO,
                      false, nullptr});
            }
            const size_t taken = takeBlockEvents(*node);
            node->queue.dropFirst(taken);
            runNode(*node, count);
            remember(*node);  // the block's data stays in place until the queue is recycled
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
        node.plugin->guiMessage(message.id, message.size, messageBytes_.data() + message.offset);
    }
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
// are told as they take effect. Answers how many queued events it took.
size_t AudioGraph::takeBlockEvents(Node& node) noexcept {
    node.block.clear();
    const auto push = [&](const gmpi::TimedEvent& e) {
        if (node.block.size() == node.block.capacity() && !growable_) {
            ++node.refusedEvents;
            return;
        }
        try {
            node.block.push_back(e);
        } catch (...) {
            ++node.refusedEvents;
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
    const size_t queued = node.queue.dueBefore(end);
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
    for (;;) {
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
    return queued;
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
    const gmpi::TimedEvent* first = node.block.empty() ? nullptr : node.block.data();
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
    if (node.sleepRequested) {
        node.asleep = true;
        tell({AudioEvent::sleep, blockStart_ + count, nodeOf_[static_cast<size_t>(node.instance)], -1,
              gmpi::DATATYPE_AUDIO, false, nullptr});
    }
}

void AudioGraph::tell(const AudioEvent& event, const void* data, int32_t size) noexcept {
    AudioEvent stamped = event;
    stamped.block = blockStart_;
    told_.tryPush(stamped, data, size);
}

// A destination that has run this block already (a loop) hears it one block later.
int64_t AudioGraph::arrival(const Node& target, int64_t at) const noexcept {
    return target.ran && at < blockStart_ + blockCount_ ? at + patch_.blockSize : at;
}

void AudioGraph::onPinValue(int32_t index, int32_t position, int32_t pin, int32_t size, const void* data) noexcept {
    Node& node = *nodes_[static_cast<size_t>(index)];
    const int64_t at = blockStart_ + std::max(position, 0);
    const auto type = node.types.find(pin);
    const gmpi::PinDatatype datatype = type != node.types.end() ? type->second : gmpi::DATATYPE_FLOAT;
    tell({AudioEvent::value, at, index, pin, datatype, false, nullptr}, data, size);
    const auto routes = node.routes.find(pin);
    if (routes == node.routes.end()) return;
    for (const Route& route : routes->second) {
        Node& target = *nodes_[static_cast<size_t>(route.node)];
        target.queue.schedule(arrival(target, at),
                              datatype == gmpi::DATATYPE_MIDI ? gmpi::EVENT_MIDI : gmpi::EVENT_PIN_VALUE, route.pin,
                              data, size);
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
        target.queue.schedule(arrival(target, at), streaming ? gmpi::EVENT_STREAMING_START : gmpi::EVENT_STREAMING_STOP,
                              route.pin, nullptr, 0);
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

int64_t AudioGraph::refused() const {
    int64_t refused = told_.refused() + refusedMessages_;
    for (const auto& node : nodes_) refused += node->queue.refused() + node->refusedEvents;
    return refused;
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
