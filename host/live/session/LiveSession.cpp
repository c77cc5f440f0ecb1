#include "LiveSession.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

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
        session_.playStep(step);
    }
    LiveSession& session_;
};

// What the typing keyboard plays goes to every MIDI input the patch leaves unfed, at the
// start of the next block.
struct LiveSession::Keys final : MidiSink {
    explicit Keys(LiveSession& session) : session_(session), keyboard(*this) {}
    void midi(const uint8_t* bytes, int32_t size) override {
        engine::Engine& engine = *session_.engine_;
        if (engine.outsideMidiInputs().empty()) {
            if (!told)
                session_.settings_.say(
                    "the typing keys play into the MIDI inputs that nothing in the patch feeds; this patch has "
                    "none, so they play nothing");
            told = true;
            return;
        }
        session_.playMidi(std::vector<uint8_t>(bytes, bytes + std::max(size, 0)));
    }
    LiveSession& session_;
    TypingKeyboard keyboard;
    bool told = false;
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
            // A pin connected to a parameter shows the parameter: its value from the start,
            // its range and its items, so that a step never leaves the range.
            for (const engine::ParameterLink& link : patch.parameterLinks)
                if (link.pin.side == side && link.pin.instance == endpoint.instance && link.pin.index == pin.index)
                    startFrom(row, patch.parameters[static_cast<size_t>(link.parameter)]);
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

    static void startFrom(ViewRow& row, const engine::Parameter& parameter) {
        row.minimum = parameter.minimum;
        row.maximum = parameter.maximum;
        if (!parameter.items.empty()) row.items = parameter.items;
        const std::vector<uint8_t>& v = parameter.value;
        if (parameter.type != row.datatype) return;
        if ((row.datatype == gmpi::DATATYPE_INT || row.datatype == gmpi::DATATYPE_FLOAT) && v.size() == 4) {
            int32_t i = 0;
            float f = 0;
            std::memcpy(&i, v.data(), 4);
            std::memcpy(&f, v.data(), 4);
            row.value = row.datatype == gmpi::DATATYPE_INT ? static_cast<double>(i) : static_cast<double>(f);
        } else if (row.datatype == gmpi::DATATYPE_BOOL && !v.empty()) {
            row.value = v[0] != 0 ? 1 : 0;
        } else if (row.datatype == gmpi::DATATYPE_TEXT) {
            std::u16string text(v.size() / 2, u'\0');
            std::memcpy(text.data(), v.data(), text.size() * 2);
            row.text = gmpi_sdk::utf16ToUtf8(text);
        }
    }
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
        session_.setValue(pin, std::move(bytes));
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
    turnsPerBlock_ = settings_.recorder != nullptr || settings_.lockstep;
    if (settings_.lockstep) audio_->lockstep();
    // A capture that cannot be written stops; the session plays on.
    if (settings_.capture != nullptr) settings_.capture->keepWhole();
    if (settings_.recorder != nullptr && !settings_.lockstep) {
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
        engine_->graph().keepInputValues(true);  // a rebuilt processor starts where the old one was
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
        // Also without a MIDI input to play: the keys then say that they reach nothing.
        live_->setTypingKeyboard(&keys_->keyboard);
    }
    if (!settings_.imageFolder.empty()) engine_->setImageFolder(settings_.imageFolder);
    // The inputs and parameters reach the GUIs before the window shows them.
    engine_->userInterfaceTurn(0);
    sendToAudio();
    if (settings_.lockstep) audio_->readyFor(0);
    if (live_) live_->open();
}

LiveSession::~LiveSession() {
    try {
        stop();  // an owner that stopped the session has heard what went wrong
    } catch (...) {
    }
    if (abandoned_) {
        // The audio thread is still inside a module: what it may touch stays as it is (the
        // process is about to end), and the driver, which would wait for it, is left too.
        live_.reset();
        (void)engine_.release();
        (void)lane_.release();
        (void)reloader_.release();
        return;
    }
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
    // In lockstep the block the last turn was for is what there is to wait for.
    const std::chrono::milliseconds waitForWindow = settings_.lockstep ? std::chrono::milliseconds(0) : wait;
    if (live_) {
        live_->wait(wake, waitForWindow);
    } else if (!settings_.lockstep) {
        pollfd fd{wake, POLLIN, 0};
        ::poll(&fd, wake >= 0 ? 1 : 0, static_cast<int>(wait.count()));
    }
    if (settings_.lockstep) audio_->awaitPast(stamp_, wait);
    if (turnsPerBlock_) turnPerBlock();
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
    if (settings_.lockstep) audio_->readyFor(stamp_);
    tellWarnings();
    readCapture();
    flushLog(heardTo_);
    if (settings_.recorder != nullptr) {
        settings_.recorder->flushBefore(heardTo_);
        sayRecordingStopped();
    }
    readViolations();
    readDriver();
    const bool keysChanged = keys_ && ports_.midiInput && keys_->keyboard.shown() != shownKeys_;
    if (std::chrono::steady_clock::now() >= nextStatus_ || keysChanged) {
        if (!keysChanged) nextStatus_ += std::chrono::seconds(1);
        readMeter();
        readFiles();
        updateTitle();
    }
    if (live_ && static_cast<const LiveWindow&>(*live_).closeRequested()) {
        endReason_ = "the window was closed";
        endedAsAsked_ = true;
        return false;
    }
    if (endReason_.empty() && stuck(settings_.stuckLimit)) {
        endReason_ = hungText();
        return false;
    }
    return endReason_.empty();
}

// A turn for every block up to the one ahead (recording) or up to the block about to run
// (lockstep), as `run` turns before each block, so that the patch's own timeline lands where
// the replay puts it; the user's steps come after the turn of their block, as a replay's
// come after the patch's own.
void LiveSession::turnPerBlock() {
    if (settings_.lockstep) {
        // The block before ran whole (or the session's last, shorter one): the next starts
        // where it ended.
        if (position() <= stamp_) return;
        stamp_ = position();
        recordedTurn(stamp_);
        return;
    }
    const int64_t period = patch_.blockSize;
    while (stamp_ < position() + lookahead_) {
        stamp_ += period;
        recordedTurn(stamp_);
    }
}

bool LiveSession::stuck(std::chrono::milliseconds limit) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t periods = audio_->periods();
    if (!started_ || !audio_->inside() || periods != watchedPeriods_) {
        watchedPeriods_ = audio_->inside() ? periods : -1;
        watchedSince_ = now;
        return false;
    }
    return now - watchedSince_ >= limit;
}

std::string LiveSession::hungText() const {
    const int32_t instance = engine_->graph().runningInstance();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - watchedSince_).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", seconds);
    const std::string who = instance >= 0
                                ? patch_.instances[static_cast<size_t>(instance)].name + " (" +
                                      engine::moduleText(patch_.instances[static_cast<size_t>(instance)], 0) + ")"
                                : std::string("the audio callback");
    return who + " has not returned to the audio thread for " + took +
           ": the session ends without it (its audio stops where it hung)";
}

void LiveSession::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (started_) {
        // The period under way gets a moment to end; one that does not is a module that
        // never returns, and waiting for it would never end.
        stuck(settings_.stopWait);  // since when the period under way is known
        const int64_t under = audio_->periods();
        const auto until = std::chrono::steady_clock::now() + settings_.stopWait;
        while (audio_->inside() && audio_->periods() == under && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (audio_->inside() && audio_->periods() == under) {
            abandoned_ = true;
            endReason_ = hungText();
            endedAsAsked_ = false;
            if (reloader_) reloader_->abandon();
            // What the audio thread told before it hung still reaches the log and the capture.
            hearAudio();
            engine_->userInterfaceTurn(userTime());
            readCapture();
            readViolations();
            readDriver();
            readMeter();
            return;
        }
    }
    driver_.stop();
    if (reloader_) reloader_->finish();
    // What the last periods told still reaches the log and the GUIs, in a turn at the end as
    // `run` takes one after its last block (in lockstep, unless that turn was taken).
    hearAudio();
    if (!settings_.lockstep || stamp_ < position()) engine_->userInterfaceTurn(userTime());
    engine_->closePanel(userTime());
    tellWarnings();
    readCapture();
    finishCapture();
    flushLog(position());
    readViolations();
    readDriver();
    readMeter();
    readFiles();
}

// Recording, a turn for the block starting at `at`, played as `run` plays the recording's
// turn there: what the user sent the processors for this block first (a replay has it in
// the processors' script, which comes before what the GUIs send), then the patch's own
// timeline, then the user's steps and GUI values (after the patch's own in the recording's
// timeline), then what the processors told the GUIs.
void LiveSession::recordedTurn(int64_t at) {
    hearAudio();
    const auto play = [&](bool toProcessors) {
        for (auto it = deferred_.begin(); it != deferred_.end();) {
            if (it->at > at || it->toProcessors != toProcessors) {
                ++it;
                continue;
            }
            const std::function<void(int64_t)> action = std::move(it->play);
            it = deferred_.erase(it);
            action(at);
        }
    };
    play(true);
    engine_->userInterfaceTurn(at, [&] { play(false); });
    sendToAudio();
}

void LiveSession::playStep(const engine::GuiStep& step) {
    userAction(false, [this, step](int64_t at) {
        engine_->playPanelStep(at, step);
        if (settings_.recorder != nullptr) settings_.recorder->step(at, step);
    });
}

void LiveSession::setValue(const engine::Endpoint& pin, std::vector<uint8_t> bytes) {
    const engine::Endpoint* target = &pin;
    userAction(pin.side != engine::Side::gui, [this, target, bytes = std::move(bytes)](int64_t at) {
        if (settings_.recorder != nullptr) settings_.recorder->value(at, *target, bytes);
        if (target->side == engine::Side::gui) {
            engine_->setGuiValue(at, *target, bytes);
            return;
        }
        // Logged as "set" when it takes effect, as the patch's own values are.
        engine_->toAudio().tryPush({engine::UiEvent::pinValue,
                                    engine_->graph().nodeOf(static_cast<size_t>(target->instance)), target->index, at,
                                    target},
                                   bytes.data(), static_cast<int32_t>(bytes.size()));
    });
}

void LiveSession::playMidi(std::vector<uint8_t> message) {
    userAction(true, [this, message = std::move(message)](int64_t at) {
        for (const auto& pin : engine_->outsideMidiInputs())
            engine_->toAudio().tryPush({engine::UiEvent::midi,
                                        engine_->graph().nodeOf(static_cast<size_t>(pin.instance)), pin.index, at,
                                        &pin},
                                       message.data(), static_cast<int32_t>(message.size()));
        if (settings_.recorder != nullptr)
            settings_.recorder->midi(at, engine_->outsideMidiInputs(), message.data(),
                                     static_cast<int32_t>(message.size()));
    });
}

void LiveSession::userAction(bool toProcessors, std::function<void(int64_t)> action) {
    if (settings_.recorder == nullptr) {
        action(userTime());
        return;
    }
    // For the next block this side turns for: the turns before it are taken.
    deferred_.push_back({stamp_ + patch_.blockSize, toProcessors, std::move(action)});
}

void LiveSession::sayRecordingStopped() {
    if (recordingStopSaid_ || settings_.recorder == nullptr || settings_.recorder->failure().empty()) return;
    recordingStopSaid_ = true;
    char at[32];
    std::snprintf(at, sizeof at, "%.2f s", static_cast<double>(settings_.recorder->stoppedAt()) / patch_.sampleRate);
    settings_.say("the recording stopped at " + std::string(at) + ": " + settings_.recorder->failure() +
                  "; it keeps what was recorded before, and the session plays on");
}

// Lines wait until the capture's audio holds their samples, so that a capture that stops
// ends all of its files at one sample.
void LiveSession::flushLog(int64_t before) {
    if (settings_.capture != nullptr) {
        settings_.capture->flushBefore(before);
        sayCaptureStopped();
    } else {
        log_.flushBefore(before);
        if (!log_.failure().empty() && !logStopSaid_) {
            logStopSaid_ = true;
            settings_.say("the event log stopped: " + log_.failure() +
                          "; it keeps what was written before, and the session plays on");
        }
    }
}

void LiveSession::sayCaptureStopped() {
    if (captureStopSaid_ || settings_.capture == nullptr || settings_.capture->stoppedAt() < 0) return;
    captureStopSaid_ = true;
    char at[32];
    std::snprintf(at, sizeof at, "%.2f s", static_cast<double>(settings_.capture->stoppedAt()) / patch_.sampleRate);
    settings_.say("the capture stopped at " + std::string(at) + ": " + settings_.capture->failure() +
                  "; its files keep what was captured before, and the session plays on");
}

// The end of the session: blocks the audio side could not hand over at the end (the
// user-interface side had fallen behind) are silence in the capture, as gaps are.
void LiveSession::finishCapture() {
    if (audio_->captured() == nullptr || settings_.capture == nullptr) return;
    const int64_t end = position();
    if (captured_ >= end) return;
    const size_t channels = ports_.outputPins.size();
    const std::vector<float> silence(static_cast<size_t>(std::min<int64_t>(end - captured_, 65536)) * channels, 0.0f);
    while (captured_ < end) {
        const auto frames = static_cast<int32_t>(std::min<int64_t>(end - captured_, 65536));
        settings_.capture->tryWriteFrames(silence.data(), frames, captured_);
        lostCaptureFrames_ += frames;
        captured_ += frames;
    }
    sayCaptureStopped();
}

// File inputs that could not be read, said once each; the session plays on with them silent.
void LiveSession::readFiles() {
    const std::vector<engine::AudioGraph::FileState> files = engine_->graph().files();
    starvedFileSamples_ = 0;
    for (const auto& file : files) {
        starvedFileSamples_ += file.starved;
        if (file.failure.empty() || !fileFailures_.insert(file.failure).second) continue;
        settings_.say(file.failure + "; the input plays silence from there");
    }
}

// The pipes' drains are noexcept, so that the audio side never waits on a drain cut short:
// what fails while handling a record is said once and the drain goes on.
//
// Everything the audio side told about the samples before the position it reached was in
// the pipe before it stored that position: once drained, nothing earlier can come, and the
// log may write out what it holds before it. A position read after the drain could pass
// blocks whose records are still in the pipe, and their lines would come out of order.
void LiveSession::hearAudio() {
    const int64_t reached = audio_->position();
    const auto guarded = [this](const auto& handle) {
        try {
            handle();
        } catch (const std::exception& e) {
            if (heardFailure_.empty())
                settings_.say(heardFailure_ = std::string("what the audio side told: ") + e.what());
        }
    };
    audio_->fromAudio().drain([&](const engine::AudioEvent& e, const uint8_t* data, int32_t size) {
        guarded([&] { engine_->hear(e, data, size); });
    });
    heardTo_ = std::max(heardTo_, reached);
    if (audio_->heardMidi() == nullptr) return;
    audio_->heardMidi()->drain([&](const LiveAudio::HeardMidi& m, const uint8_t* data, int32_t size) {
        if (settings_.recorder != nullptr)
            guarded([&] { settings_.recorder->midi(m.sample, engine_->outsideMidiInputs(), data, size, true); });
    });
}

// The captured blocks into the capture's files; a block the audio side could not hand over
// is silence there, so that what follows keeps its time.
void LiveSession::readCapture() {
    if (audio_->heardAudio() != nullptr && settings_.recorder != nullptr)
        audio_->heardAudio()->drain([&](const LiveAudio::CapturedBlock& block, const uint8_t* data, int32_t size) {
            const size_t channels = ports_.inputPins.size();
            const auto frames = static_cast<int32_t>(static_cast<size_t>(size) / sizeof(float) / channels);
            captureBlock_.resize(static_cast<size_t>(frames) * channels);
            std::memcpy(captureBlock_.data(), data, captureBlock_.size() * sizeof(float));
            settings_.recorder->inputFrames(captureBlock_.data(), frames, block.start);  // never throws
        });
    if (audio_->captured() == nullptr || settings_.capture == nullptr) return;
    const size_t channels = ports_.outputPins.size();
    // Whatever fails here stops the capture (tryWriteFrames), never the drain: the audio
    // side must not wait on a full pipe.
    audio_->captured()->drain([&](const LiveAudio::CapturedBlock& block, const uint8_t* data, int32_t size) {
        if (block.start > captured_) {
            const auto gap = static_cast<size_t>(block.start - captured_);
            const std::vector<float> silence(gap * channels, 0.0f);
            settings_.capture->tryWriteFrames(silence.data(), static_cast<int32_t>(gap), captured_);
            lostCaptureFrames_ += block.start - captured_;
        }
        const auto frames = static_cast<int32_t>(static_cast<size_t>(size) / sizeof(float) / channels);
        captureBlock_.resize(static_cast<size_t>(frames) * channels);
        std::memcpy(captureBlock_.data(), data, captureBlock_.size() * sizeof(float));
        settings_.capture->tryWriteFrames(captureBlock_.data(), frames, block.start);
        captured_ = block.start + frames;
    });
    sayCaptureStopped();
}

// What the engine's turn sent the processors, into the pipe as far as it has room; the
// rest waits for the next turn, in order.
void LiveSession::sendToAudio() {
    const bool recording = settings_.recorder != nullptr;
    bool marked = !recording;
    const int64_t group = recording ? userTime() : -1;
    engine_->toAudio().drain([&](const engine::UiEvent& e, const uint8_t* data, int32_t size) {
        if (!marked) {
            backlog_.push_back({{engine::UiEvent::mark, -1, -1, group}, {}, group});
            marked = true;
        }
        backlog_.push_back({e, std::vector<uint8_t>(data, data + std::max(size, 0)), group});
    });
    while (!backlog_.empty()) {
        const Pending& p = backlog_.front();
        // A group cut off by a full pipe goes on behind a mark of its own, so that the audio
        // side knows where it belongs and counts it when it comes too late.
        if (split_ && p.group >= 0 && p.event.kind != engine::UiEvent::mark) {
            if (!audio_->toAudio().tryPush({engine::UiEvent::mark, -1, -1, p.group}, nullptr, 0)) break;
        }
        split_ = false;
        if (!audio_->toAudio().tryPush(p.event, p.bytes.data(), static_cast<int32_t>(p.bytes.size()))) {
            if (p.bytes.size() > audio_->toAudio().largest()) {
                settings_.say("a value of " + std::to_string(p.bytes.size()) +
                              " bytes is too long for the live audio thread; it was dropped");
                backlog_.pop_front();
                continue;
            }
            split_ = true;
            break;
        }
        backlog_.pop_front();
    }
}

// What the engine found worth a warning (a GUI loop cut, what the audio side had no room
// for: in the log too), said once each as it comes.
void LiveSession::tellWarnings() {
    droppedByAudio_ = engine_->reportRefusals(userTime());  // since the turn: none, unless the audio side ran on
    for (; warningsTold_ < engine_->warnings().size(); ++warningsTold_)
        settings_.say("warning: " + engine_->warnings()[warningsTold_]);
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

bool LiveSession::failedSomething() const {
    return !fileFailures_.empty() || (settings_.capture != nullptr && settings_.capture->stoppedAt() >= 0) ||
           !log_.failure().empty() || (settings_.recorder != nullptr && !settings_.recorder->failure().empty());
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
    s.dropped = droppedByAudio_;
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
    if (s.dropped > 0)
        lines.push_back("the audio thread had no room for " + std::to_string(s.dropped) +
                        " event(s) and record(s) (the warnings above say which)");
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
    if (settings_.capture != nullptr && settings_.capture->stoppedAt() >= 0)
        lines.push_back("the capture stopped at sample " + std::to_string(settings_.capture->stoppedAt()) + ": " +
                        settings_.capture->failure());
    if (!log_.failure().empty() && settings_.capture == nullptr)
        lines.push_back("the event log stopped at sample " + std::to_string(log_.wholeBefore()) + ": " +
                        log_.failure());
    for (const std::string& failure : fileFailures_) lines.push_back(failure + "; the input played silence from there");
    if (settings_.recorder != nullptr && settings_.recorder->lostInputFrames() > 0)
        lines.push_back("the recording's inputs hold " + std::to_string(settings_.recorder->lostInputFrames()) +
                        " frame(s) of silence where the user-interface side fell behind the audio thread: the "
                        "replay differs there");
    if (settings_.recorder != nullptr && !settings_.recorder->failure().empty())
        lines.push_back("the recording stopped at sample " + std::to_string(settings_.recorder->stoppedAt()) + ": " +
                        settings_.recorder->failure());
    if (starvedFileSamples_ > 0)
        lines.push_back(std::to_string(starvedFileSamples_) +
                        " sample(s) of file inputs played as silence: the user-interface side had not read them yet");
    return lines;
}

void LiveSession::updateTitle() {
    if (!window_) return;
    const std::string reloaded = reloader_ && !reloader_->status().empty() ? " · " + reloader_->status() : "";
    // What the typing keys play, where they play anything.
    shownKeys_ = keys_ && ports_.midiInput ? keys_->keyboard.shown() : std::string();
    window_->setTitle("kvxhost live: " + patch_.file + " · " + statusLine() + reloaded +
                      (shownKeys_.empty() ? "" : " · " + shownKeys_));
}

}  // namespace kvxhost::live
