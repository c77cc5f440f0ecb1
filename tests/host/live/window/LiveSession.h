// A patch played live in a test: loaded from text written into a scratch folder, run by
// the engine block by block, its panel in a LiveWindow on the test's own X server, its
// event log written on close(). Every step the window plays is kept, so that a test can
// play the same steps offline with `kvxhost run` and compare.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Engine.h"
#include "EventLog.h"
#include "LiveWindow.h"
#include "PanelStepper.h"
#include "Patch.h"
#include "Subprocess.h"
#include "TimelineJson.h"
#include "X11Window.h"
#include "XServer.h"

namespace kvx_test {

class RecordingInput final : public kvxhost::live::PanelInput {
public:
    explicit RecordingInput(kvxhost::live::PanelInput& to) : to_(to) {}
    void play(const kvxhost::engine::GuiStep& step) override {
        steps.push_back(step);
        to_.play(step);
    }
    std::vector<kvxhost::engine::GuiStep> steps;

private:
    kvxhost::live::PanelInput& to_;
};

class LiveSession {
public:
    // patch: the patch's JSON text, without "outputs" (the session logs to log.jsonl).
    LiveSession(const ScratchFolder& scratch, nlohmann::json patch, kvxhost::live::LiveWindowSettings settings = {})
        : scratch_(scratch) {
        patch["outputs"] = {{"log", "log.jsonl"}};
        patch_ = kvxhost::engine::loadPatch(scratch.write("live.json", patch.dump()), options());
        log_ = std::make_unique<kvxhost::engine::EventLog>(scratch.file("log.jsonl"));
        engine_ = std::make_unique<kvxhost::engine::Engine>(patch_, *log_);
        engine_->step();  // the inputs reach the GUIs at the first turn
        stepper_ =
            std::make_unique<kvxhost::live::PanelStepper>(*engine_->panel(), [this] { return engine_->position(); });
        input_ = std::make_unique<RecordingInput>(*stepper_);
        window_ = std::make_unique<kvxhost::live::X11Window>();
        live_ = std::make_unique<kvxhost::live::LiveWindow>(*window_, engine_->panel(),
                                                            gmpi::Size{patch_.panel->width, patch_.panel->height},
                                                            *input_, settings);
        live_->open();
        pump();
    }
    ~LiveSession() { close(); }

    static kvxhost::engine::PatchOptions options() {
        kvxhost::engine::PatchOptions o;
        o.libraryFolders.push_back(KVX_DIR);
        return o;
    }

    // Lets the window and the engine take turns for a while: events handled, values passed
    // on, frames drawn.
    void pump(std::chrono::milliseconds time = std::chrono::milliseconds(60)) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            live_->wait(-1, std::chrono::milliseconds(2));
            live_->turn();
            engine_->step();
        }
    }

    // Ends the engine and writes the log; answers its lines.
    std::vector<nlohmann::json> close() {
        if (engine_ == nullptr) return lines_;
        live_.reset();
        window_.reset();
        engine_.reset();
        log_->commit();
        log_.reset();
        std::istringstream in(readFile(scratch_.file("log.jsonl")));
        for (std::string line; std::getline(in, line);) lines_.push_back(nlohmann::json::parse(line));
        return lines_;
    }

    kvxhost::live::LiveWindow& live() { return *live_; }
    kvxhost::live::X11Window& window() { return *window_; }
    const std::vector<kvxhost::engine::GuiStep>& steps() const { return input_->steps; }

private:
    const ScratchFolder& scratch_;
    kvxhost::engine::Patch patch_;
    std::unique_ptr<kvxhost::engine::EventLog> log_;
    std::unique_ptr<kvxhost::engine::Engine> engine_;
    std::unique_ptr<kvxhost::live::PanelStepper> stepper_;
    std::unique_ptr<RecordingInput> input_;
    std::unique_ptr<kvxhost::live::X11Window> window_;
    std::unique_ptr<kvxhost::live::LiveWindow> live_;
    std::vector<nlohmann::json> lines_;
};

// The steps as a patch's timeline, one every 10 ms from `from` seconds on.
inline nlohmann::json timelineOf(const std::vector<kvxhost::engine::GuiStep>& steps, double from = 0.01) {
    nlohmann::json timeline = nlohmann::json::array();
    const kvxhost::engine::Patch none;
    double at = from;
    for (const auto& s : steps) {
        if (s.kind == kvxhost::engine::GuiStep::Kind::snapshot) continue;
        nlohmann::json step = nlohmann::json::parse(kvxhost::engine::timelineStep(none, 0, s).dump());
        step.erase("sample");
        step["at"] = at;
        at += 0.01;
        timeline.push_back(step);
    }
    return timeline;
}

// The values a GUI pin sent, in order, from a log.
inline std::vector<nlohmann::json> sent(const std::vector<nlohmann::json>& log, const std::string& pin) {
    std::vector<nlohmann::json> values;
    for (const auto& line : log)
        if (line.value("event", "") == "gui" && line.value("pin", "") == pin) values.push_back(line["value"]);
    return values;
}

}  // namespace kvx_test
