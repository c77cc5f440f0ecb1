#include "Engine.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "../graphics/DrawnControl.h"
#include "GraphicsServices.h"
#include "GuiGraphics.h"
#include "GuiHostObject.h"
#include "HostInterfaces.h"
#include "IMpUserInterface.h"
#include "Instances.h"
#include "InterfaceIds.h"
#include "Library.h"
#include "ModuleKind.h"
#include "Panel.h"
#include "RefPtr.h"
#include "SkinGuiHost.h"

namespace kvxhost::engine {

using gmpi_sdk::RefPtr;

namespace {

// How often one pin may send again in answer to what it sent itself, through other GUI
// pins, before the engine takes the pins for a loop that will not settle and cuts it there.
// A pin that answers a value once (echoing it, or correcting it) is far below this.
constexpr int32_t loopRounds = 8;

// The GUI call being handled on this thread, whose deliveries cause what the GUIs send
// meanwhile. Worker threads never handle calls, so what they send has no cause.
struct HandlingContext {
    const Engine* engine = nullptr;
    int32_t cause = -1;
};
thread_local HandlingContext handling;

}  // namespace

struct Engine::GuiCall {
    enum Kind { pinValue, processorMessage } kind;
    int32_t gui;
    int32_t pin;  // pin index or message id
    int32_t voice;
    std::vector<uint8_t> bytes;
    int32_t cause = -1;  // the call whose deliveries made the GUI send this (Engine::links_), or -1
};

// One link of a chain of GUI pins that sent values in answer to each other.
struct Engine::Link {
    int32_t gui, pin;
    int32_t cause;  // the link before it, or -1
};

struct Engine::ParameterState {
    std::vector<uint8_t> value;
    std::vector<std::pair<int32_t, int32_t>> guiPins;  // GUI node, pin
    std::vector<std::pair<int32_t, int32_t>> inputs;   // processor node, pin
};

// A value spreading from one pin to every pin that shares it, each reached once.
struct Engine::Wave {
    const std::vector<uint8_t>& bytes;
    int32_t voice;
    std::vector<std::pair<int32_t, int32_t>> expanded;  // GUI pins whose routes are followed
    std::vector<std::pair<int32_t, int32_t>> delivered;
    std::vector<std::pair<int32_t, int32_t>> fed;  // processor inputs
    std::vector<int32_t> parameters;               // parameters met
};

// The host object of one GUI node. Pin values and messages are queued for the next
// user-interface turn, whichever thread sends them and through either interface. Skin
// files come from the panel's skin folders (none without a panel).
class NodeGuiHost final : public graphics::SkinGuiHost {
public:
    NodeGuiHost(Engine& engine, int32_t node, std::shared_ptr<const graphics::SkinFolders> skins,
                std::shared_ptr<graphics::GraphicsLog> log)
        : SkinGuiHost(std::move(skins), std::move(log)), engine_(engine), node_(node) {}

private:
    int32_t onPinValue(GuiHostFace, int32_t pin, int32_t size, const void* data, int32_t voice) override {
        if (malformed(size, data)) return gmpi::RESULT_FAIL;
        engine_.queueGuiCall({Engine::GuiCall::pinValue, node_, pin, voice, bytes(data, size)});
        return gmpi::RESULT_OK;
    }
    int32_t onProcessorMessage(GuiHostFace, int32_t id, int32_t size, const void* data) override {
        if (malformed(size, data)) return gmpi::RESULT_FAIL;
        engine_.queueGuiCall({Engine::GuiCall::processorMessage, node_, id, 0, bytes(data, size)});
        return gmpi::RESULT_OK;
    }
    static std::vector<uint8_t> bytes(const void* data, int32_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(p, p + size);
    }

    Engine& engine_;
    int32_t node_;
};

struct Engine::GuiNode {
    int32_t instance = -1;
    std::string name;
    std::unique_ptr<NodeGuiHost> host;
    RefPtr<gmpi::IMpUserInterface2B> gui2;
    RefPtr<gmpi::IMpUserInterface> gui1;           // legacy
    std::unique_ptr<GuiGraphics> drawn;            // a graphics GUI's graphics host and layout
    std::map<int32_t, std::vector<Route>> routes;  // by GUI pin
    // Each pin's last value, by pin and voice: what it was given and what it sent, for a
    // GUI made again (its library rebuilt) to start from.
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> values;

    int32_t receive(int32_t pin, int32_t voice, int32_t size, const void* data) {
        return gui2 ? gui2->receivePinValue(pin, voice, size, data) : gui1->receivePinValue(pin, voice, size, data);
    }
    int32_t updated(int32_t pin, int32_t voice) {
        return gui2 ? gui2->pinUpdated(pin, voice) : gui1->pinUpdated(pin, voice);
    }
};

Engine::Engine(const Patch& patch, EventLog& log, Mode mode, std::map<std::string, std::string> loadFrom)
    : patch_(patch), log_(log), mode_(mode), loadFrom_(std::move(loadFrom)) {
    try {
        if (patch.panel) {
            try {
                panel_ = std::make_unique<Panel>(patch, log);
            } catch (const std::runtime_error& e) {
                throw PatchError(patch.file + ": panel: " + e.what());
            }
        }
        createInstances();
        buildRoutes();
        if (mode_ == Mode::live) feedInputsFromOutside();
        graph_->connect(guiOf_);
    } catch (...) {
        releaseAll();
        throw;
    }
}

Engine::~Engine() { releaseAll(); }

void Engine::finish() {
    while (step()) {
    }
    if (panel_) panel_->finish(position_);
    releaseAll();
}

void Engine::createInstances() {
    processorOf_.assign(patch_.instances.size(), -1);
    guiOf_.assign(patch_.instances.size(), -1);
    graph_ = std::make_unique<AudioGraph>(patch_, mode_ == Mode::offline);
    for (size_t i = 0; i < patch_.instances.size(); ++i) {
        const Instance& instance = patch_.instances[i];
        Library& library = libraryOf(instance);
        if (instance.processor) addProcessor(i, library);
        if (instance.guiKind >= 0) addGui(i, library);
    }
}

Library& Engine::libraryOf(const Instance& instance) {
    auto& library = libraries_[instance.libraryPath];
    if (!library) {
        try {
            const auto copy = loadFrom_.find(instance.libraryPath);
            library = std::make_unique<Library>(copy != loadFrom_.end() ? copy->second : instance.libraryPath);
        } catch (const std::exception& e) {
            throw instanceError(patch_, instance, e.what());
        }
    }
    return *library;
}

std::unique_ptr<Library> Engine::replaceLibrary(const std::string& path, std::unique_ptr<Library> library) {
    std::swap(libraries_[path], library);
    return library;
}

void Engine::addProcessor(size_t i, Library& library) { processorOf_[i] = graph_->addProcessor(i, library); }

void Engine::addGui(size_t i, Library& library) {
    const auto index = static_cast<int32_t>(guis_.size());
    std::unique_ptr<GuiNode> node = makeGui(i, library, index);
    if (node->drawn && node->drawn->onPanel())
        panel_->add(static_cast<int32_t>(i), node->name + ".gui", *node->drawn->onPanel());
    guiOf_[i] = index;
    guis_.push_back(std::move(node));
}

std::unique_ptr<Engine::GuiNode> Engine::makeGui(size_t i, Library& library, int32_t index) {
    const Instance& instance = patch_.instances[i];
    auto node = std::make_unique<GuiNode>();
    node->instance = static_cast<int32_t>(i);
    node->name = instance.name;
    node->host = panel_
                     ? std::make_unique<NodeGuiHost>(*this, index, panel_->skins(), panel_->services().sharedLog())
                     : std::make_unique<NodeGuiHost>(*this, index, nullptr, std::make_shared<graphics::GraphicsLog>());
    if (instance.guiKind == gmpi::MP_KIND_LEGACY_GUI) {
        node->gui1 = createInstance<gmpi::IMpUserInterface>(patch_, instance, library, gmpi::MP_KIND_LEGACY_GUI,
                                                            node->host->unknown(), gmpi::MP_IID_USER_INTERFACE,
                                                            "IMpUserInterface");
    } else {
        node->gui2 = createInstance<gmpi::IMpUserInterface2B>(patch_, instance, library, gmpi::MP_KIND_GUI, nullptr,
                                                              gmpi::MP_IID_USER_INTERFACE2B, "IMpUserInterface2B");
        const bool draws = drawsGraphics(node->gui2.get());
        if (instance.rect && !draws)
            throw instanceError(patch_, instance,
                                moduleText(instance, gmpi::MP_KIND_GUI) +
                                    ": the GUI does not draw (no graphics interface), so it has no place on the panel");
        if (instance.rect)
            node->drawn =
                std::make_unique<GuiGraphics>(panel_->services(), *node->gui2, node->host->unknown(), *instance.rect);
        else if (draws)
            node->drawn = std::make_unique<GuiGraphics>(node->host->unknown());
        const graphics::GraphicsLog::Speaker speaker(node->host->log(), node->name + ".gui");
        const int32_t attached =
            node->gui2->attachHost(node->drawn ? node->drawn->hostObject() : node->host->unknown());
        if (attached != gmpi::RESULT_OK)
            throw instanceError(patch_, instance,
                                moduleText(instance, gmpi::MP_KIND_GUI) + ": attachHost " + resultName(attached));
        node->gui2->initialize();
        if (node->drawn) node->drawn->attached(node->gui2.get());
    }
    return node;
}

std::vector<std::string> Engine::replaceGui(size_t instance, Library& library,
                                            const std::function<bool(int32_t pin)>& restore, int64_t at) {
    const int32_t index = guiOf_[instance];
    std::unique_ptr<GuiNode> node = makeGui(instance, library, index);  // the old one stays if this throws
    std::unique_ptr<GuiNode>& slot = guis_[static_cast<size_t>(index)];
    node->routes = std::move(slot->routes);
    if (panel_ && node->drawn && node->drawn->onPanel())
        panel_->replace(static_cast<int32_t>(instance), *node->drawn->onPanel());
    // The old GUI goes as releaseAll lets one go: its worker threads joined first.
    std::vector<std::string> problems;
    if (slot->drawn) slot->drawn->release();
    slot->gui2.reset();
    slot->gui1.reset();
    if (slot->host && slot->host->leakedRefs() != 0)
        problems.push_back(slot->name + ".gui (old build) kept " + std::to_string(slot->host->leakedRefs()) +
                           " host reference(s) after it was destroyed");
    if (slot->drawn)
        for (const std::string& problem : slot->drawn->leftBehind())
            problems.push_back(slot->name + ".gui (old build) " + problem + " after it was destroyed");
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> values = std::move(slot->values);
    slot = std::move(node);
    // Every pin that still means the same hears its value again; the GUIs around it have it.
    for (const auto& [key, bytes] : values)
        if (restore(key.first)) deliverToGui(index, key.first, key.second, bytes);
    drainCalls(at);
    return problems;
}

// Live, the audio inputs the patch leaves unfed are the host's to fill (its input ports).
void Engine::feedInputsFromOutside() {
    for (size_t i = 0; i < patch_.instances.size(); ++i) {
        const Instance& instance = patch_.instances[i];
        if (!instance.processor) continue;
        for (const auto& pin : instance.module->processorPins) {
            if (pin.output || (pin.datatype != gmpi::DATATYPE_AUDIO && pin.datatype != gmpi::DATATYPE_MIDI)) continue;
            Endpoint endpoint;
            endpoint.instance = static_cast<int32_t>(i);
            endpoint.side = Side::processor;
            endpoint.index = pin.index;
            endpoint.type = pin.datatype;
            endpoint.label = pinLabel(patch_, endpoint.instance, Side::processor, pin.index);
            if (pin.datatype == gmpi::DATATYPE_MIDI) {
                if (!graph_->fedByPatch(endpoint)) outsideMidiInputs_.push_back(std::move(endpoint));
            } else if (graph_->feedFromOutside(endpoint)) {
                outsideInputs_.push_back(std::move(endpoint));
            }
        }
    }
}

// Routes from GUI pins; the audio graph has those from processor outputs.
void Engine::buildRoutes() {
    for (const Connection& c : patch_.connections) {
        if (c.from.side != Side::gui) continue;
        const auto route = [this](const Endpoint& to) {
            return to.side == Side::gui
                       ? Route{Route::gui, guiOf_[static_cast<size_t>(to.instance)], to.index}
                       : Route{Route::processor, processorOf_[static_cast<size_t>(to.instance)], to.index};
        };
        guis_[static_cast<size_t>(guiOf_[static_cast<size_t>(c.from.instance)])]->routes[c.from.index].push_back(
            route(c.to));
        // Connected GUI pins share one value: what either transmits reaches the other.
        if (c.to.side == Side::gui)
            guis_[static_cast<size_t>(guiOf_[static_cast<size_t>(c.to.instance)])]->routes[c.to.index].push_back(
                route(c.from));
    }
    for (const Parameter& parameter : patch_.parameters) parameters_.push_back({parameter.value, {}, {}});
    for (const ParameterLink& link : patch_.parameterLinks) {
        ParameterState& parameter = parameters_[static_cast<size_t>(link.parameter)];
        const auto instance = static_cast<size_t>(link.pin.instance);
        if (link.pin.side == Side::gui) {
            const int32_t gui = guiOf_[instance];
            guis_[static_cast<size_t>(gui)]->routes[link.pin.index].push_back({Route::parameter, link.parameter, 0});
            parameter.guiPins.emplace_back(gui, link.pin.index);
        } else {
            parameter.inputs.emplace_back(processorOf_[instance], link.pin.index);
        }
    }
}

bool Engine::step() {
    if (finished_) return false;
    if (done()) {
        userInterfaceTurn(position_);  // what the last block sent reaches the GUIs
        finished_ = true;
        return false;
    }
    if (position_ == 0) startTime_ = std::chrono::steady_clock::now();
    if (realtime_) {
        const auto due =
            startTime_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(position_) / patch_.sampleRate));
        std::this_thread::sleep_until(due);
    }
    userInterfaceTurn(position_);
    const int64_t left = patch_.durationSamples - position_;
    const auto count = static_cast<int32_t>(std::min<int64_t>(patch_.blockSize, left));
    // The audio thread's part: what the turn sent, then the block.
    toAudio_.drain([this](const UiEvent& e, const uint8_t* data, int32_t size) { graph_->take(e, data, size); });
    graph_->runBlock(position_, count);
    hearAudio();
    position_ += count;
    lastCount_ = count;
    return true;
}

void Engine::queueGuiCall(GuiCall call) {
    if (handling.engine == this) call.cause = handling.cause;
    const std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.push_back(std::move(call));
    callsWaiting_.store(true, std::memory_order_release);
}

void Engine::deliverToGui(int32_t gui, int32_t pin, int32_t voice, const std::vector<uint8_t>& bytes) {
    GuiNode& node = *guis_[static_cast<size_t>(gui)];
    node.values[{pin, voice}] = bytes;
    const graphics::GraphicsLog::Speaker speaker(node.host->log(), node.name + ".gui");
    node.receive(pin, voice, static_cast<int32_t>(bytes.size()), bytes.data());
    node.updated(pin, voice);
}

void Engine::playPanelStep(int64_t at, const GuiStep& step) {
    if (!panel_) return;
    log_.setTurn(2 * at);
    panel_->step(step, at);
    drainCalls(at);
}

// The user-interface thread's turn before a block: what worker threads sent, the timeline's
// and the patch's GUI values, processor outputs due by now, then processor messages for
// legacy GUIs. After each delivery, what the GUIs sent in answer is handled at once.
void Engine::userInterfaceTurn(int64_t at) {
    log_.setTurn(2 * at);
    drainCalls(at);  // what worker threads sent since the last turn
    // The parameters' starting values, as a host delivers a patch's state when it opens it.
    if (at == 0 && !parametersStarted_) {
        parametersStarted_ = true;
        for (size_t k = 0; k < parameters_.size(); ++k) {
            startParameter(at, static_cast<int32_t>(k));
            drainCalls(at);
        }
    }
    // The timeline's GUI pin values and panel steps due by now, in the file's order.
    const auto& steps = patch_.guiSteps;
    // The patch's GUI inputs reach the GUIs at 0 after the timeline's values for 0, as
    // ever; a panel step at 0 comes after them, so that it sees the GUIs set up.
    // A live host may turn many times at 0 before the first block: the inputs go once.
    bool inputsSet = guiInputsSet_ || at != 0;
    const auto setInputs = [&] {
        if (inputsSet) return;
        inputsSet = guiInputsSet_ = true;
        for (const Input& input : patch_.inputs)
            if (input.pin.side == Side::gui) setGuiPin(at, input.pin, input.value);
    };
    for (;;) {
        const bool value = nextTimeline_ < patch_.timeline.size() && patch_.timeline[nextTimeline_].sample <= at;
        const bool step = nextStep_ < steps.size() && steps[nextStep_].sample <= at;
        if (!value && !step) break;
        if (value && (!step || patch_.timeline[nextTimeline_].order < steps[nextStep_].order)) {
            const TimelineEntry& entry = patch_.timeline[nextTimeline_++];
            if (entry.pin.side == Side::gui) setGuiPin(at, entry.pin, entry.value);
            if (entry.pin.side == Side::parameter) {
                log_.value(at, "set", entry.pin.label, entry.pin.type, entry.value.data(),
                           static_cast<int32_t>(entry.value.size()));
                setParameter(at, entry.pin.index, entry.value, 0, nullptr);
                drainCalls(at);
            }
        } else {
            setInputs();  // a panel step at 0 sees the GUIs as the patch sets them up
            panel_->step(steps[nextStep_++], at);
            drainCalls(at);
        }
    }
    setInputs();
    deliverProcessorOutputs(at);
    deliverProcessorMessages(at);
    // Layout passes the GUIs asked for, and what they sent while being laid out.
    for (auto& node : guis_)
        if (node->drawn && node->drawn->turn() && node->drawn->onPanel()) panel_->laidOut(node->name + ".gui", at);
    drainCalls(at);
    if (panel_) panel_->flush(at);
}

void Engine::setGuiPin(int64_t at, const Endpoint& pin, const std::vector<uint8_t>& value) {
    log_.value(at, "set", pin.label, pin.type, value.data(), static_cast<int32_t>(value.size()));
    shareGuiValue(at, guiOf_[static_cast<size_t>(pin.instance)], pin.index, 0, value, true);
    drainCalls(at);
}

// Connected GUI pins share one value: a value a GUI pin takes or sends reaches every GUI
// pin connected to it, directly or through others, each once, and the processor inputs
// any of them feeds (as a PinValue event at the next block start). With toItself, the
// pin itself receives it first (a value set from outside, not one it sent). A parameter
// on the way takes the value and hands it on to all of its pins, the sender included.
void Engine::shareGuiValue(int64_t at, int32_t gui, int32_t pin, int32_t voice, const std::vector<uint8_t>& bytes,
                           bool toItself) {
    Wave wave{bytes, voice, {}, {}, {}, {}};
    if (toItself) wave.delivered.emplace_back(gui, pin);
    if (toItself) deliverToGui(gui, pin, voice, bytes);
    wave.expanded.emplace_back(gui, pin);
    spread(at, wave);
}

// Follows the routes of the wave's GUI pins, in the order they were reached, until every pin
// that shares the value has it.
void Engine::spread(int64_t at, Wave& wave) {
    const auto has = [](const auto& list, const auto& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    const auto reach = [&](int32_t gui, int32_t pin) {
        const std::pair<int32_t, int32_t> target{gui, pin};
        if (!has(wave.delivered, target)) {
            wave.delivered.push_back(target);
            deliverToGui(gui, pin, wave.voice, wave.bytes);
        }
        if (!has(wave.expanded, target)) wave.expanded.push_back(target);
    };
    const auto feed = [&](int32_t processor, int32_t pin) {
        const std::pair<int32_t, int32_t> target{processor, pin};
        if (has(wave.fed, target)) return;
        wave.fed.push_back(target);
        toAudio_.tryPush({UiEvent::pinValue, processor, pin, at}, wave.bytes.data(),
                         static_cast<int32_t>(wave.bytes.size()));
    };
    for (size_t next = 0; next < wave.expanded.size(); ++next) {
        const auto [gui, pin] = wave.expanded[next];
        const GuiNode& node = *guis_[static_cast<size_t>(gui)];
        const auto routes = node.routes.find(pin);
        if (routes == node.routes.end()) continue;
        for (const Route& route : routes->second) {
            if (route.to == Route::gui) {
                reach(route.node, route.pin);
            } else if (route.to == Route::processor) {
                feed(route.node, route.pin);
            } else if (!has(wave.parameters, route.node)) {
                wave.parameters.push_back(route.node);
                const std::string from = pinLabel(patch_, node.instance, Side::gui, pin);
                const std::vector<uint8_t> value =
                    parameterValue(patch_.parameters[static_cast<size_t>(route.node)], wave.bytes);
                if (value == wave.bytes) {
                    if (!takeParameterValue(at, route.node, value, &from)) continue;
                    const ParameterState& parameter = parameters_[static_cast<size_t>(route.node)];
                    for (const auto& [g, p] : parameter.guiPins) reach(g, p);
                    for (const auto& [n, p] : parameter.inputs) feed(n, p);
                } else {
                    // Held within its range: its pins hear the value it holds, not the one sent.
                    setParameter(at, route.node, value, wave.voice, &from);
                }
            }
        }
    }
}

// Stores a parameter's new value and logs it; answers false when it holds that value already
// (so a value going round through a parameter stops there).
bool Engine::takeParameterValue(int64_t at, int32_t index, const std::vector<uint8_t>& value, const std::string* from) {
    ParameterState& parameter = parameters_[static_cast<size_t>(index)];
    if (parameter.value == value) return false;
    parameter.value = value;
    const Parameter& described = patch_.parameters[static_cast<size_t>(index)];
    log_.parameter(at, described.name, described.type, value.data(), static_cast<int32_t>(value.size()), from);
    return true;
}

// A parameter set from outside its pins (the timeline), or to a value of its own (clamped):
// every pin connected to it hears the value it now holds.
void Engine::setParameter(int64_t at, int32_t index, const std::vector<uint8_t>& value, int32_t voice,
                          const std::string* from) {
    const std::vector<uint8_t> held = parameterValue(patch_.parameters[static_cast<size_t>(index)], value);
    if (!takeParameterValue(at, index, held, from)) return;
    deliverParameter(at, index, voice);
}

void Engine::startParameter(int64_t at, int32_t index) {
    const ParameterState& parameter = parameters_[static_cast<size_t>(index)];
    const Parameter& described = patch_.parameters[static_cast<size_t>(index)];
    log_.parameter(at, described.name, described.type, parameter.value.data(),
                   static_cast<int32_t>(parameter.value.size()), nullptr);
    deliverParameter(at, index, 0);
}

void Engine::deliverParameter(int64_t at, int32_t index, int32_t voice) {
    const ParameterState& parameter = parameters_[static_cast<size_t>(index)];
    const std::vector<uint8_t> value = parameter.value;  // what it holds now, whatever its pins answer
    Wave wave{value, voice, {}, {}, {}, {index}};
    for (const auto& [gui, pin] : parameter.guiPins) {
        wave.delivered.emplace_back(gui, pin);
        wave.expanded.emplace_back(gui, pin);
        deliverToGui(gui, pin, voice, value);
    }
    for (const auto& [node, pin] : parameter.inputs) {
        wave.fed.emplace_back(node, pin);
        toAudio_.tryPush({UiEvent::pinValue, node, pin, at}, value.data(), static_cast<int32_t>(value.size()));
    }
    spread(at, wave);
}

// Processor outputs due by now, in the order they were sent; later ones wait.
void Engine::deliverProcessorOutputs(int64_t at) {
    size_t kept = 0;
    for (size_t i = 0; i < toGuis_.size(); ++i) {
        if (toGuis_[i].at <= at) {
            shareGuiValue(at, toGuis_[i].gui, toGuis_[i].pin, 0, toGuis_[i].bytes, true);
            drainCalls(at);
        } else {
            toGuis_[kept++] = std::move(toGuis_[i]);
        }
    }
    toGuis_.resize(kept);
}

void Engine::deliverProcessorMessages(int64_t at) {
    for (ProcessorMessage& message : toLegacyGuis_) {
        GuiNode& node = *guis_[static_cast<size_t>(message.gui)];
        const std::string to = node.name + ".gui";
        const auto size = static_cast<int32_t>(message.bytes.size());
        // A GUI of the second generation has no slot for processor messages.
        const bool delivered = static_cast<bool>(node.gui1);
        if (delivered) node.gui1->processorMessage(message.id, size, message.bytes.data());
        log_.message(at, message.from, to, message.id, message.bytes.data(), size, delivered);
        if (delivered) drainCalls(at);
    }
    toLegacyGuis_.clear();
}

// Handles the GUI calls queued so far, and those they cause, until none is left. Most
// turns find nothing queued and need not take the lock to see that. Each call remembers the
// call whose deliveries made its GUI send it, so that pins sending in answer to each other
// without end (a real loop) can be told from many values sent at once, and cut alone.
void Engine::drainCalls(int64_t at) {
    while (callsWaiting_.load(std::memory_order_acquire)) {
        {
            const std::lock_guard<std::mutex> lock(callsMutex_);
            handling_.swap(calls_);
            callsWaiting_.store(false, std::memory_order_relaxed);
        }
        for (GuiCall& call : handling_) {
            if (call.kind == GuiCall::pinValue && endsLoop(call, at)) continue;
            const HandlingContext outer = handling;
            links_.push_back({call.gui, call.pin, call.cause});
            handling = {this, static_cast<int32_t>(links_.size() - 1)};
            handleGuiCall(call, at);
            handling = outer;
        }
        handling_.clear();
    }
    // Every call caused so far has been handled: no cause refers to the chains any more.
    if (handling.engine != this) links_.clear();
}

// Whether the call's pin has sent loopRounds times already in the chain that led to it; if
// so, the call is dropped and the loop named once, pin by pin, from that pin round to itself.
bool Engine::endsLoop(const GuiCall& call, int64_t at) {
    int32_t rounds = 0;
    for (int32_t l = call.cause; l >= 0; l = links_[static_cast<size_t>(l)].cause)
        if (links_[static_cast<size_t>(l)].gui == call.gui && links_[static_cast<size_t>(l)].pin == call.pin) ++rounds;
    if (rounds < loopRounds) return false;
    const auto label = [this](int32_t gui, int32_t pin) {
        return pinLabel(patch_, guis_[static_cast<size_t>(gui)]->instance, Side::gui, pin);
    };
    std::vector<std::string> cycle{label(call.gui, call.pin)};
    for (int32_t l = call.cause; l >= 0; l = links_[static_cast<size_t>(l)].cause) {
        const Link& link = links_[static_cast<size_t>(l)];
        cycle.push_back(label(link.gui, link.pin));
        if (link.gui == call.gui && link.pin == call.pin) break;
    }
    std::reverse(cycle.begin(), cycle.end());
    std::string names;
    for (const std::string& name : cycle) names += (names.empty() ? "" : " -> ") + name;
    if (loopsWarned_.insert(names).second) {
        const std::string text = "GUI pins kept answering each other in a loop: " + names + " (at sample " +
                                 std::to_string(at) + "); each time round the loop was cut after " +
                                 std::to_string(loopRounds) + " rounds";
        warnings_.push_back(text);
        log_.panel(at, "warning", ",\"text\":" + jsonString(text));
    }
    return true;
}

void Engine::handleGuiCall(GuiCall& call, int64_t at) {
    GuiNode& node = *guis_[static_cast<size_t>(call.gui)];
    const auto size = static_cast<int32_t>(call.bytes.size());
    if (call.kind == GuiCall::processorMessage) {
        const int32_t processor = processorOf_[static_cast<size_t>(node.instance)];
        const std::string to = node.name + ".processor";
        if (processor < 0) {
            log_.message(at, node.name + ".gui", to, call.pin, call.bytes.data(), size, false);
            return;
        }
        log_.message(at, node.name + ".gui", to, call.pin, call.bytes.data(), size, true);
        toAudio_.tryPush({UiEvent::guiMessage, processor, call.pin, at}, call.bytes.data(), size);
        return;
    }
    node.values[{call.pin, call.voice}] = call.bytes;
    const gmpi::PinDatatype type = describedType(patch_, node.instance, Side::gui, call.pin);
    log_.value(at, "gui", pinLabel(patch_, node.instance, Side::gui, call.pin), type, call.bytes.data(), size,
               call.voice);
    shareGuiValue(at, call.gui, call.pin, call.voice, call.bytes, false);
}

// What the audio side told during the block, in the order it happened.
void Engine::hearAudio() {
    graph_->told().drain([this](const AudioEvent& e, const uint8_t* data, int32_t size) { hear(e, data, size); });
}

// One thing the audio side told: into the log, and on to the GUIs at the next
// user-interface turn.
void Engine::hear(const AudioEvent& e, const uint8_t* data, int32_t size) {
    log_.setTurn(2 * e.block + 1);
    const std::string& name = graph_->name(e.node);
    switch (e.kind) {
        case AudioEvent::value: {
            const std::string& label = graph_->outputLabel(e.node, e.pin);
            log_.value(e.sample, e.type == gmpi::DATATYPE_MIDI ? "midi" : "value",
                       label.empty() ? name + "." + std::to_string(e.pin) : label, e.type, data, size);
            if (const std::vector<Route>* routes = graph_->guiRoutes(e.node, e.pin))
                for (const Route& route : *routes)
                    toGuis_.push_back({e.sample, route.node, route.pin, std::vector<uint8_t>(data, data + size)});
            break;
        }
        case AudioEvent::streaming: {
            const std::string& label = graph_->outputLabel(e.node, e.pin);
            log_.streaming(e.sample, label.empty() ? name + "." + std::to_string(e.pin) : label, e.on);
            break;
        }
        case AudioEvent::sleep: log_.module(e.sample, "sleep", name); break;
        case AudioEvent::wake: log_.module(e.sample, "wake", name); break;
        case AudioEvent::set: log_.value(e.sample, "set", *e.label, e.type, data, size); break;
        case AudioEvent::message: {
            const int32_t gui = guiOf_[static_cast<size_t>(graph_->instanceOf(e.node))];
            if (gui < 0) {
                log_.message(e.sample, name + ".processor", name + ".gui", e.pin, data, size, false);
                break;
            }
            toLegacyGuis_.push_back({gui, e.pin, std::vector<uint8_t>(data, data + size), name + ".processor"});
            break;
        }
    }
}

void Engine::setImageFolder(const std::string& folder) {
    if (panel_) panel_->setFolder(folder);
}

std::vector<media::OutputFile*> Engine::images() const {
    return panel_ ? panel_->images() : std::vector<media::OutputFile*>{};
}

const float* Engine::audioBuffer(const Endpoint& pin) const { return graph_ ? graph_->audioBuffer(pin) : nullptr; }

void Engine::setTimeModules(bool on) {
    if (graph_) graph_->setTimeModules(on);
}

void Engine::setWatchModules(bool on) {
    if (graph_) graph_->setWatchModules(on);
}

std::string Engine::watchFinding() const {
    if (!graph_ || graph_->watchInstance() < 0) return "";
    const realtime::Violation v = realtime::symbolise(graph_->watchFinding());
    std::string text = patch_.instances[static_cast<size_t>(graph_->watchInstance())].name + ": runBlock called " +
                       v.function + " (" + std::to_string(v.count) +
                       " time(s) in that block); the stack, innermost first:";
    for (size_t i = 0; i < v.stack.size() && i < 12; ++i) text += "\n  " + v.stack[i];
    return text;
}

std::chrono::nanoseconds Engine::moduleTime() const {
    return graph_ ? graph_->moduleTime() : std::chrono::nanoseconds{0};
}

void Engine::releaseAll() {
    if (panel_) panel_->removeAll();
    // GUIs first: releasing them joins their worker threads, which may still call the host.
    for (auto& node : guis_) {
        if (node->drawn) node->drawn->release();
        node->gui2.reset();
        node->gui1.reset();
    }
    std::vector<std::string> processorProblems;
    if (graph_) processorProblems = graph_->release();
    for (auto& node : guis_) {
        if (node->host && node->host->leakedRefs() != 0)
            warnings_.push_back(node->name + ".gui kept " + std::to_string(node->host->leakedRefs()) +
                                " host reference(s) after it was destroyed");
        if (node->drawn)
            for (const std::string& problem : node->drawn->leftBehind())
                warnings_.push_back(node->name + ".gui " + problem + " after it was destroyed");
    }
    for (std::string& problem : processorProblems) warnings_.push_back(std::move(problem));
    if (panel_) {
        panel_->flush(position_);  // what the GUIs' release made the drawing services say counts too
        for (std::string& warning : panel_->takeWarnings()) warnings_.push_back(std::move(warning));
    }
    guis_.clear();
    graph_.reset();
    libraries_.clear();
}

}  // namespace kvxhost::engine
