#include "LiveAudio.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace kvxhost::live {

namespace {

// A JACK port name is "client:port": a port's own name keeps no colon.
std::string portName(std::string label, std::set<std::string>& taken) {
    std::replace(label.begin(), label.end(), ':', '_');
    if (label.empty()) label = "port";
    std::string name = label;
    for (int n = 2; !taken.insert(name).second; ++n) name = label + "_" + std::to_string(n);
    return name;
}

}  // namespace

LivePorts portsOf(const engine::Patch& patch, const engine::Engine& engine) {
    LivePorts ports;
    std::set<std::string> taken{"midi_in"};
    for (const auto& pin : engine.outsideInputs()) {
        ports.audioInputs.push_back(portName(pin.label, taken));
        ports.inputPins.push_back(pin);
    }
    for (const auto& output : patch.audioOutputs)
        for (const auto& pin : output.pins) {
            ports.audioOutputs.push_back(portName(pin.label, taken));
            ports.outputPins.push_back(pin);
        }
    ports.midiInput = !engine.outsideMidiInputs().empty();
    return ports;
}

LiveAudio::LiveAudio(engine::Engine& engine, const LivePorts& ports, bool watch, bool timeModules)
    : engine_(engine), graph_(engine.graph()), blockSize_(engine.patch().blockSize),
      watch_(watch && realtime::available()), toAudio_(4096, 1 << 20, 64 * 1024), fromAudio_(16384, 4 << 20, 64 * 1024),
      violations_(64), meter_(static_cast<int32_t>(engine.graph().size())) {
    for (const auto& pin : ports.inputPins) inputBuffers_.push_back(graph_.outsideInput(pin));
    for (const auto& pin : ports.outputPins) outputBuffers_.push_back(graph_.audioBuffer(pin));
    if (ports.midiInput)
        for (const auto& pin : engine.outsideMidiInputs())
            midiTargets_.push_back({graph_.nodeOf(static_cast<size_t>(pin.instance)), pin.index});
    graph_.setTimeModules(timeModules);
    if (watch_) realtime::warmUp();
}

void LiveAudio::process(const audio::AudioPeriod& period) noexcept {
    meter_.beginPeriod();
    if (watch_) realtime::arm();
    runPeriod(period);
    if (watch_) {
        realtime::disarm();
        if (const int64_t count = realtime::violationCount(); count > 0) {
            violationCount_.fetch_add(count, std::memory_order_relaxed);
            realtime::RawViolation raw;
            realtime::lastRawViolation(raw);
            if (!violations_.tryPush(raw)) lostViolations_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    for (size_t node = 0; node < graph_.size(); ++node)
        meter_.addModuleTime(static_cast<int32_t>(node), graph_.lastBlockTime(static_cast<int32_t>(node)));
    meter_.finishPeriod(period);
    periods_.fetch_add(1, std::memory_order_release);
}

void LiveAudio::runPeriod(const audio::AudioPeriod& period) noexcept {
    if (lane_ != nullptr) lane_->apply(graph_);
    toAudio_.drain([this](const engine::UiEvent& e, const uint8_t* data, int32_t size) { graph_.take(e, data, size); });
    int64_t position = position_.load(std::memory_order_relaxed);
    for (int32_t m = 0; m < period.midiCount; ++m) {
        const audio::MidiInputEvent& midi = period.midi[m];
        for (const MidiTarget& target : midiTargets_)
            graph_.take({engine::UiEvent::midi, target.node, target.pin, position + midi.frameOffset}, midi.bytes,
                        midi.size);
    }
    // A period longer than a block (the server's period grew) runs as several blocks.
    for (int32_t done = 0; done < period.frameCount;) {
        const int32_t count = std::min(blockSize_, period.frameCount - done);
        const auto bytes = static_cast<size_t>(count) * sizeof(float);
        for (size_t i = 0; i < inputBuffers_.size(); ++i) {
            if (inputBuffers_[i] == nullptr) continue;
            if (static_cast<int32_t>(i) < period.inputCount)
                std::memcpy(inputBuffers_[i], period.inputs[i] + done, bytes);
            else
                std::memset(inputBuffers_[i], 0, bytes);
        }
        graph_.runBlock(position, count);
        for (size_t o = 0; o < outputBuffers_.size() && static_cast<int32_t>(o) < period.outputCount; ++o)
            if (outputBuffers_[o] != nullptr) std::memcpy(period.outputs[o] + done, outputBuffers_[o], bytes);
        graph_.told().drain([this](const engine::AudioEvent& e, const uint8_t* data, int32_t size) {
            fromAudio_.tryPush(e, data, size);
        });
        position += count;
        done += count;
    }
    position_.store(position, std::memory_order_release);
}

}  // namespace kvxhost::live
