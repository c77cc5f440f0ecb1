#include "LiveSession.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "GenericView.h"
#include "Instances.h"
#include "LiveWindow.h"
#include "MidiSink.h"
#include "Panel.h"
#include "PanelInput.h"
#include "SessionRecorder.h"
#include "Text.h"
#include "TypingKeyboard.h"
#include "Utf8.h"
#include "X11Window.h"

namespace kvxhost::live {

namespace {

std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
    return text;
}

}  // namespace

// The window's steps reach the panel at the user's time (and the recording with it).
struct LiveSession::Input final : PanelInput {
    explicit Input(LiveSession& session) : session_(session) {}
    void play(const engine::GuiStep& given) override {
        if (session_.engine_->panel() == nullptr) return;
        engine::GuiStep step = given;
        if (step.kind == engine::GuiStep::Kind::snapshot) {
            step.file = session_.settings_.snapshotName ? session_.settings_.snapshotName() : "";
            if (step.file.empty()) return;
        }
        const int64_t at = session_.userTime();
        session_.engine_->playPanelStep(at, step);
        if (session_.settings_.recorder != nullptr) session_.settings_.recorder->step(at, step);
    }
    LiveSession& session_;
};

// What the typing keyboard plays goes to every MIDI input the patch leaves unfed, at the
// start of the next block.
struct LiveSession::Keys final : MidiSink {
    explicit Keys(LiveSession& session) : session_(session), keyboard(*this) {}
    void midi(const uint8_t* bytes, int32_t size) override {
        engine::Engine& engine = *session_.engine_;
        const int64_t at = session_.userTime();
        for (const auto& pin : engine.outsideMidiInputs())
            engine.toAudio().tryPush({engine::UiEvent::midi, engine.graph().nodeOf(static_cast<size_t>(pin.instance)),
                                      pin.index, at, &pin},
                                     bytes, size);
        if (session_.settings_.recorder != nullptr)
            session_.settings_.recorder->midi(at, engine.outsideMidiInputs(), bytes, size);
    }
    LiveSession& session_;
    TypingKeyboard keyboard;
};

// The generic view: a row for each value no drawn control shows. The processors' control
// inputs that the patch leaves unfed (the user sets them here), their control outputs
// (shown), and the pins of GUIs that are not on the panel (inputs set here as a patch's
// timeline sets them, outputs shown). Every value the engine logs for a row's pin shows in
// it as it changes.
struct LiveSession::View final : ViewListener {
    explicit View(LiveSession& session) : session_(session), view(*this) {
        const engine::Patch& patch = session.patch_;
        std::vector<ViewRow> rows;
        const auto add = [&](size_t instance, engine::Side side, const PinDescription& pin, bool readOnly) {
            if (pin.datatype == gmpi::DATATYPE_AUDIO || pin.datatype == gmpi::DATATYPE_MIDI) return;
            engine::Endpoint endpoint;
            endpoint.instance = static_cast<int32_t>(instance);
            endpoint.side = side;
            endpoint.index = pin.index;
            endpoint.type = pin.datatype;
            endpoint.output = pin.output;
            endpoint.label = engine::pinLabel(patch, endpoint.instance, side, pin.index);
            if (side == engine::Side::processor && !pin.output && session.engine_->graph().fedByPatch(endpoint)) return;
            ViewRow row;
            row.label = endpoint.label;
            row.datatype = pin.datatype;
            row.readOnly = readOnly;
            rowOf[endpoint.label] = rows.size();
            rows.push_back(row);
            pins.push_back(endpoint);
        };
        for (size_t i = 0; i < patch.instances.size(); ++i) {
            const engine::Instance& instance = patch.instances[i];
            if (instance.processor)
                for (const auto& pin : instance.module->processorPins) add(i, engine::Side::processor, pin, pin.output);
            if (instance.guiKind >= 0 && !instance.rect)
                for (const auto& pin : instance.module->guiPins) add(i, engine::Side::gui, pin, pin.output);
        }
        view.setRows(std::move(rows));
        session.log_.setValueListener([this](const std::string& pin, gmpi::PinDatatype type, const void* data,
                                             int32_t size) { shown(pin, type, data, size); });
    }
    ~View() override { session_.log_.setValueListener({}); }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    void shown(const std::string& pin, gmpi::PinDatatype type, const void* data, int32_t size) {
        const auto found = rowOf.find(pin);
        if (found == rowOf.end() || type != pins[found->second].type || size < 0) return;
        const size_t row = found->second;
        const auto* bytes = static_cast<const uint8_t*>(data);
        switch (type) {
            case gmpi::DATATYPE_FLOAT:
                if (size == 4) {
                    float f;
                    std::memcpy(&f, bytes, 4);
                    view.setValue(row, f);
                }
                break;
            case gmpi::DATATYPE_INT:
                if (size == 4) {
                    int32_t i;
                    std::memcpy(&i, bytes, 4);
                    view.setValue(row, i);
                }
                break;
            case gmpi::DATATYPE_BOOL:
                if (size >= 1) view.setValue(row, bytes[0] != 0 ? 1.0 : 0.0);
                break;
            case gmpi::DATATYPE_TEXT: {
                std::u16string text(static_cast<size_t>(size) / 2, u'\0');
                std::memcpy(text.data(), bytes, text.size() * 2);
                view.setText(row, gmpi_sdk::utf16ToUtf8(text));
                break;
            }
            default: break;
        }
    }

    void edited(size_t row, double number, const std::string& text) override {
        const engine::Endpoint& pin = pins[row];
        std::vector<uint8_t> bytes;
        const auto put = [&bytes](const void* p, size_t n) {
            bytes.resize(n);
            std::memcpy(bytes.data(), p, n);
        };
        switch (pin.type) {
            case gmpi::DATATYPE_FLOAT: {
                const auto f = static_cast<float>(number);
                put(&f, 4);
                break;
            }
            case gmpi::DATATYPE_INT: {
                const auto i = static_cast<int32_t>(std::lround(number));
                put(&i, 4);
                break;
            }
            case gmpi::DATATYPE_BOOL: {
                const uint8_t b = number != 0;
                put(&b, 1);
                break;
            }
            case gmpi::DATATYPE_TEXT: {
                const std::u16string t = gmpi_sdk::utf8ToUtf16(text);
                put(t.data(), t.size() * 2);
                break;
            }
            default: return;
        }
        engine::Engine& engine = *session_.engine_;
        const int64_t at = session_.userTime();
        if (session_.settings_.recorder != nullptr) session_.settings_.recorder->value(at, pin, bytes);
        if (pin.side == engine::Side::gui) {
            engine.setGuiValue(at, pin, bytes);
            return;
        }
        // Logged as "set" when it takes effect, as the patch's own values are.
        engine.toAudio().tryPush({engine::UiEvent::pinValue, engine.graph().nodeOf(static_cast<size_t>(pin.instance)),
                                  pin.index, at, &pin},
                                 bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    LiveSession& session_;
    std::vector<engine::Endpoint> pins;
    std::map<std::string, size_t> rowOf;  // by the pin's label
    GenericView view;
};

LiveSession::LiveSession(const engine::Patch& patch, engine::EventLog& log, audio::AudioDriver& driver,
                         audio::AudioDriverConfig config, LiveSettings settings)
    : patch_(patch), log_(log), driver_(driver), settings_(std::move(settings)) {
    if (!settings_.say) settings_.say = [](const std::string&) {};
    // The window first: without a display there is nothing to load the libraries for.
    if (settings_.showWindow) window_ = std::make_unique<X11Window>();
    if (settings_.reload) {
        settings_.reload->say = settings_.say;
        reloader_ = std::make_unique<reload::Reloader>(patch_, *settings_.reload);
    }
    engine_ = std::make_unique<engine::Engine>(patch_, log_, engine::Engine::Mode::live,
                                               reloader_ ? reloader_->copies() : std::map<std::string, std::string>{});
    ports_ = portsOf(patch_, *engine_);
    audio_ = std::make_shared<LiveAudio>(*engine_, ports_, settings_.watch, settings_.timeModules);
    if (settings_.recorder != nullptr || settings_.capture != nullptr) audio_->record(settings_.capture != nullptr);
    if (settings_.recorder != nullptr) {
        // Far enough ahead that a user-interface turn ends before the audio side reaches the
        // block, and two periods at least.
        const int64_t period = patch_.blockSize;
        const double ahead = std::chrono::duration<double>(settings_.recordAhead).count();
        const auto wanted = static_cast<int64_t>(std::ceil(ahead * patch_.sampleRate / static_cast<double>(period)));
        lookahead_ = period * std::max<int64_t>(2, wanted);
    }
    moduleTime_.assign(engine_->graph().size(), std::chrono::nanoseconds{0});
    if (reloader_) {
        lane_ = std::make_unique<reload::SwapLane>();
        reloader_->attach(*engine_, *lane_);
        audio_->setSwapLane(lane_.get());
    }

    config.audioInputs = ports_.audioInputs;
    config.audioOutputs = ports_.audioOutputs;
    config.midiInputs.clear();
    if (ports_.midiInput) config.midiInputs.push_back("midi_in");
    if (!config.say) config.say = settings_.say;
    driver_.open(config);

    if (window_) {
        input_ = std::make_unique<Input>(*this);
        keys_ = std::make_unique<Keys>(*this);
        view_ = std::make_unique<View>(*this);
        LiveWindowSettings windowSettings;
        windowSettings.scale = settings_.scale;
        windowSettings.title = "kvxhost live: " + patch_.file;
        const gmpi::Size size = patch_.panel ? gmpi::Size{patch_.panel->width, patch_.panel->height} : gmpi::Size{0, 0};
        live_ = std::make_unique<LiveWindow>(*window_, engine_->panel(), size, *input_, windowSettings);
        if (!view_->view.rows().empty() || !patch_.panel) live_->setGenericView(&view_->view);
        if (ports_.midiInput) live_->setTypingKeyboard(&keys_->keyboard);
    }
    // The inputs and parameters reach the GUIs before the window shows them.
    engine_->userInterfaceTurn(0);
    sendToAudio();
    if (live_) live_->open();
}

LiveSession::~LiveSession() {
    stop();
    live_.reset();  // the window before the GUIs it draws
    engine_.reset();
    reloader_.reset();
    driver_.close();
}

GenericView* LiveSession::genericView() {
    return view_ && (!view_->view.rows().empty() || !patch_.panel) ? &view_->view : nullptr;
}

void LiveSession::start() {
    if (started_) return;
    started_ = true;
    nextStatus_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    driver_.start(audio_);
}

bool LiveSession::turn(std::chrono::milliseconds wait, int wake) {
    if (stopped_) return false;
    if (live_) {
        live_->wait(wake, wait);
    } else {
        pollfd fd{wake, POLLIN, 0};
        ::poll(&fd, wake >= 0 ? 1 : 0, static_cast<int>(wait.count()));
    }
    if (settings_.recorder != nullptr) {
        // A turn for every block up to the one ahead, as `run` turns before each block, so
        // that the patch's own timeline lands where the replay puts it; the user's steps
        // come after the turn of their block, as a replay's come after the patch's own.
        const int64_t period = patch_.blockSize;
        while (stamp_ < position() + lookahead_) {
            stamp_ += period;
            hearAudio();
            engine_->userInterfaceTurn(stamp_);
            sendToAudio();
        }
    }
    try {
        if (live_) live_->turn();
    } catch (const WindowLostError& e) {
        endReason_ = e.what();
        live_.reset();  // nothing more can be shown; the session ends
        window_.reset();
        return false;
    }
    hearAudio();
    if (reloader_) reloader_->turn(userTime());
    engine_->userInterfaceTurn(userTime());
    sendToAudio();
    readCapture();
    log_.flushBefore(audio_->position());
    readViolations();
    readDriver();
    if (std::chrono::steady_clock::now() >= nextStatus_) {
        nextStatus_ += std::chrono::seconds(1);
        readMeter();
        updateTitle();
    }
    if (live_ && static_cast<const LiveWindow&>(*live_).closeRequested()) {
        endReason_ = "the window was closed";
        endedAsAsked_ = true;
        return false;
    }
    return endReason_.empty();
}

void LiveSession::stop() {
    if (stopped_) return;
    stopped_ = true;
    driver_.stop();
    if (reloader_) reloader_->finish();
    // What the last periods told still reaches the log and the GUIs.
    hearAudio();
    engine_->userInterfaceTurn(userTime());
    readCapture();
    readViolations();
    readDriver();
    readMeter();
}

void LiveSession::hearAudio() {
    audio_->fromAudio().drain(
        [this](const engine::AudioEvent& e, const uint8_t* data, int32_t size) { engine_->hear(e, data, size); });
    if (audio_->heardMidi() == nullptr) return;
    audio_->heardMidi()->drain([this](const LiveAudio::HeardMidi& m, const uint8_t* data, int32_t size) {
        if (settings_.recorder != nullptr) settings_.recorder->midi(m.sample, engine_->outsideMidiInputs(), data, size);
    });
}

// The captured blocks into the capture's files; a block the audio side could not hand over
// is silence there, so that what follows keeps its time.
void LiveSession::readCapture() {
    if (audio_->heardAudio() != nullptr && settings_.recorder != nullptr)
        audio_->heardAudio()->drain([&](const LiveAudio::CapturedBlock& block, const uint8_t* data, int32_t size) {
            const size_t channels = ports_.inputPins.size();
            const auto frames = static_cast<int32_t>(static_cast<size_t>(size) / sizeof(float) / channels);
            std::vector<float> samples(static_cast<size_t>(frames) * channels);
            std::memcpy(samples.data(), data, samples.size() * sizeof(float));
            settings_.recorder->inputFrames(samples.data(), frames, block.start);
        });
    if (audio_->captured() == nullptr || settings_.capture == nullptr) return;
    const size_t channels = ports_.outputPins.size();
    audio_->captured()->drain([&](const LiveAudio::CapturedBlock& block, const uint8_t* data, int32_t size) {
        if (block.start > captured_) {
            const auto gap = static_cast<size_t>(block.start - captured_);
            const std::vector<float> silence(gap * channels, 0.0f);
            settings_.capture->writeFrames(silence.data(), static_cast<int32_t>(gap), captured_);
            lostCaptureFrames_ += block.start - captured_;
        }
        const auto frames = static_cast<int32_t>(static_cast<size_t>(size) / sizeof(float) / channels);
        std::vector<float> samples(static_cast<size_t>(frames) * channels);
        std::memcpy(samples.data(), data, samples.size() * sizeof(float));
        settings_.capture->writeFrames(samples.data(), frames, block.start);
        captured_ = block.start + frames;
    });
}

// What the engine's turn sent the processors, into the pipe as far as it has room; the
// rest waits for the next turn, in order.
void LiveSession::sendToAudio() {
    bool marked = settings_.recorder == nullptr;
    engine_->toAudio().drain([&](const engine::UiEvent& e, const uint8_t* data, int32_t size) {
        if (!marked) {
            backlog_.push_back({{engine::UiEvent::mark, -1, -1, userTime()}, {}});
            marked = true;
        }
        backlog_.push_back({e, std::vector<uint8_t>(data, data + std::max(size, 0))});
    });
    while (!backlog_.empty()) {
        const Pending& p = backlog_.front();
        if (!audio_->toAudio().tryPush(p.event, p.bytes.data(), static_cast<int32_t>(p.bytes.size()))) {
            if (p.bytes.size() > audio_->toAudio().largest()) {
                settings_.say("a value of " + std::to_string(p.bytes.size()) +
                              " bytes is too long for the live audio thread; it was dropped");
                backlog_.pop_front();
                continue;
            }
            break;
        }
        backlog_.pop_front();
    }
}

void LiveSession::readViolations() {
    realtime::RawViolation raw;
    while (audio_->violations().tryPop(raw)) {
        const std::string first = raw.frameCount > 0 ? std::to_string(reinterpret_cast<uintptr_t>(raw.frames[0])) : "";
        const std::string key = std::string(raw.function != nullptr ? raw.function : "?") + "@" + first;
        if (violationsSeen_.count(key) != 0) continue;
        const realtime::Violation v = realtime::symbolise(raw);
        std::string text = "the real-time watch: " + v.function + " on the audio thread, at:";
        for (const std::string& frame : v.stack) text += "\n    " + frame;
        violationsSeen_[key] = found_.size();
        found_.push_back(text);
        settings_.say(text);
    }
}

void LiveSession::readDriver() {
    for (const audio::DriverEvent& event : driver_.pollEvents()) {
        if (event.kind == audio::DriverEventKind::xrun) {
            audio_->meter().addXruns(event.value);
            continue;
        }
        const bool finished = event.kind == audio::DriverEventKind::finished;
        if (!finished) settings_.say(event.message);
        if (audio::endsRun(event.kind) && endReason_.empty()) {
            endReason_ = event.message;
            endedAsAsked_ = finished;
        }
    }
}

void LiveSession::readMeter() {
    const audio::LoadReading reading = audio_->meter().read();
    periods_ += reading.periods;
    callbackTime_ += reading.callbackTime;
    periodTime_ += reading.periodTime;
    worstLoad_ = std::max(worstLoad_, reading.worstLoad);
    xruns_ = reading.xruns;
    for (size_t m = 0; m < moduleTime_.size() && m < reading.moduleTime.size(); ++m)
        moduleTime_[m] += reading.moduleTime[m];
}

LiveStatus LiveSession::status() const {
    LiveStatus s;
    s.periods = periods_;
    s.meanLoad = periodTime_.count() > 0
                     ? static_cast<double>(callbackTime_.count()) / static_cast<double>(periodTime_.count())
                     : 0.0;
    s.worstLoad = worstLoad_;
    s.xruns = xruns_;
    s.violations = audio_->violationCount();
    s.lost = audio_->lost();
    s.late = audio_->late();
    s.lostCaptureFrames = lostCaptureFrames_;
    s.found = found_;
    for (size_t m = 0; m < moduleTime_.size(); ++m)
        s.moduleShares.emplace_back(engine_->graph().name(static_cast<int32_t>(m)),
                                    callbackTime_.count() > 0 ? static_cast<double>(moduleTime_[m].count()) /
                                                                    static_cast<double>(callbackTime_.count())
                                                              : 0.0);
    return s;
}

std::string LiveSession::statusLine() const {
    const LiveStatus s = status();
    std::string line = "DSP " + percent(s.meanLoad) + " (worst " + percent(s.worstLoad) + ") · " +
                       std::to_string(s.xruns) + " xrun" + (s.xruns == 1 ? "" : "s") + " · watch: ";
    if (!audio_->watching())
        line += "off";
    else if (s.violations == 0)
        line += "clean";
    else
        line += std::to_string(s.violations) + " violation" + (s.violations == 1 ? "" : "s");
    return line;
}

std::vector<std::string> LiveSession::summary() const {
    const LiveStatus s = status();
    std::vector<std::string> lines;
    char text[512];
    std::snprintf(text, sizeof text, "played %.2f s of %s through the %s driver at %d Hz, %d frames a period",
                  static_cast<double>(position()) / patch_.sampleRate, patch_.file.c_str(), driver_.name(),
                  driver_.sampleRate(), driver_.periodFrames());
    lines.push_back(text);
    lines.push_back("DSP load: " + percent(s.meanLoad) + " mean, " + percent(s.worstLoad) + " worst, over " +
                    std::to_string(s.periods) + " periods; " + std::to_string(s.xruns) + " xrun(s)");
    std::string shares;
    for (const auto& [name, share] : s.moduleShares)
        shares += (shares.empty() ? "" : ", ") + name + " " + percent(share);
    if (!shares.empty()) lines.push_back("time in the callback by module: " + shares);
    if (!audio_->watching())
        lines.push_back("real-time watch: off");
    else if (s.violations == 0)
        lines.push_back("real-time watch: clean");
    else
        lines.push_back("real-time watch: " + std::to_string(s.violations) + " violation(s) on the audio thread, " +
                        std::to_string(s.found.size()) + " distinct (backtraces above)");
    if (s.lost > 0)
        lines.push_back(std::to_string(s.lost) +
                        " record(s) from the audio thread were lost: the user-interface side fell behind");
    if (settings_.recorder != nullptr) {
        std::string line = "recorded " + std::to_string(settings_.recorder->size()) + " step(s) and value(s)";
        if (s.late > 0)
            line += "; " + std::to_string(s.late) +
                    " time(s) what the user did reached the processors after the block it was recorded for: the "
                    "replay may differ there";
        lines.push_back(line);
    }
    if (s.lostCaptureFrames > 0)
        lines.push_back("the capture holds " + std::to_string(s.lostCaptureFrames) +
                        " frame(s) of silence where the user-interface side fell behind the audio thread");
    return lines;
}

void LiveSession::updateTitle() {
    if (!window_) return;
    const std::string reloaded = reloader_ && !reloader_->status().empty() ? " · " + reloader_->status() : "";
    window_->setTitle("kvxhost live: " + patch_.file + " · " + statusLine() + reloaded);
}

}  // namespace kvxhost::live
