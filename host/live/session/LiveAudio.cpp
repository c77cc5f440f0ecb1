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
      watch_(watch && realtime::available()), toAudio_(4096, 1 << 20, 64 * 1024),
      // Four blocks of what the processors may tell, however far the patch needs it.
      fromAudio_(std::max<size_t>(16384, 4 * engine.graph().toldCapacity()),
                 std::max<size_t>(4 << 20, 4 * (engine.graph().toldByteCapacity() +
                                                engine.graph().toldCapacity() * RecordPipe<int>::chunkBytes)),
                 64 * 1024),
      violations_(64), meter_(static_cast<int32_t>(engine.graph().size())) {
    for (const auto& pin : ports.inputPins) inputBuffers_.push_back(graph_.outsideInput(pin));
    for (const auto& pin : ports.outputPins) outputBuffers_.push_back(graph_.audioBuffer(pin));
    if (ports.midiInput)
        for (const auto& pin : engine.outsideMidiInputs())
            midiTargets_.push_back({graph_.nodeOf(static_cast<size_t>(pin.instance)), pin.index, &pin});
    graph_.setTimeModules(timeModules);
    timeModules_ = timeModules;
    if (watch_) realtime::warmUp();
}

void LiveAudio::record(bool capture) {
    holdMarks_ = true;
    heardMidi_ = std::make_unique<RecordPipe<HeardMidi>>(8192, 1 << 20, 64 * 1024);
    // A block of every channel, and two seconds of blocks queued for the user-interface side.
    const auto rate = static_cast<size_t>(engine_.patch().sampleRate);
    const size_t blocks = std::max<size_t>(64, 2 * rate / static_cast<size_t>(blockSize_) + 1);
    const auto pipeFor = [&](size_t channels) {
        const size_t block = static_cast<size_t>(blockSize_) * channels * sizeof(float);
        return std::make_unique<RecordPipe<CapturedBlock>>(blocks, blocks * block, block);
    };
    for (float* buffer : inputBuffers_) heardBuffers_.push_back(buffer);
    if (!heardBuffers_.empty()) heardAudio_ = pipeFor(heardBuffers_.size());
    if (capture && !outputBuffers_.empty()) captured_ = pipeFor(outputBuffers_.size());
    interleaved_.assign(static_cast<size_t>(blockSize_) * std::max(heardBuffers_.size(), outputBuffers_.size()), 0.0f);
}

void LiveAudio::lockstep() { lockstep_ = true; }

void LiveAudio::readyFor(int64_t sample) {
    {
        const std::lock_guard<std::mutex> lock(paceMutex_);
        readyFor_ = sample;
    }
    audioMayRun_.notify_one();
}

bool LiveAudio::awaitPast(int64_t sample, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(paceMutex_);
    return blockRan_.wait_for(lock, wait, [&] { return position() > sample || interrupted_; }) && position() > sample;
}

// The period that ran has stored its position before this is called: the user-interface
// side, told under the lock, sees it.
void LiveAudio::awaitReady() noexcept {
    if (!lockstep_) return;
    std::unique_lock<std::mutex> lock(paceMutex_);
    blockRan_.notify_one();
    const int64_t next = position_.load(std::memory_order_relaxed);
    audioMayRun_.wait(lock, [&] { return readyFor_ >= next || interrupted_; });
}

void LiveAudio::interruptWait() noexcept {
    {
        const std::lock_guard<std::mutex> lock(paceMutex_);
        interrupted_ = true;
    }
    audioMayRun_.notify_all();
    blockRan_.notify_all();
}

void LiveAudio::process(const audio::AudioPeriod& period) noexcept {
    inside_.store(true, std::memory_order_relaxed);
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
    if (timeModules_)
        for (size_t node = 0; node < graph_.size(); ++node)
            meter_.addModuleTime(static_cast<int32_t>(node), graph_.lastBlockTime(static_cast<int32_t>(node)));
    meter_.finishPeriod(period);
    periods_.fetch_add(1, std::memory_order_release);
    inside_.store(false, std::memory_order_release);
}

void LiveAudio::runPeriod(const audio::AudioPeriod& period) noexcept {
    int64_t position = position_.load(std::memory_order_relaxed);
    // The driver's MIDI before what the user-interface side sent for the same sample: a
    // recording's replay has both in the processors' script, the MIDI first.
    for (int32_t m = 0; m < period.midiCount; ++m) {
        const audio::MidiInputEvent& midi = period.midi[m];
        for (const MidiTarget& target : midiTargets_)
            graph_.take({engine::UiEvent::midi, target.node, target.pin, position + midi.frameOffset, target.endpoint},
                        midi.bytes, midi.size);
        if (heardMidi_) heardMidi_->tryPush({position + midi.frameOffset}, midi.bytes, midi.size);
    }
    takeFromUserInterface(position);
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
        if (heardAudio_) capture(*heardAudio_, heardBuffers_, position, count);
        graph_.runBlock(position, count);
        for (size_t o = 0; o < outputBuffers_.size() && static_cast<int32_t>(o) < period.outputCount; ++o)
            if (outputBuffers_[o] != nullptr) std::memcpy(period.outputs[o] + done, outputBuffers_[o], bytes);
        if (captured_) capture(*captured_, outputBuffers_, position, count);
        graph_.told().drain([this](const engine::AudioEvent& e, const uint8_t* data, int32_t size) {
            fromAudio_.tryPush(e, data, size);
        });
        position += count;
        done += count;
    }
    position_.store(position, std::memory_order_release);
}

// Recording, a mark holds what follows it until the block it names: the user's steps were
// stamped with that block, and that is where they must act for the recording to replay.
void LiveAudio::takeFromUserInterface(int64_t position) noexcept {
    if (!holdMarks_) {
        toAudio_.drain([this](const engine::UiEvent& e, const uint8_t* data, int32_t size) { take(e, data, size); });
        return;
    }
    if (heldUntil_ > position) return;
    toAudio_.drainWhile([&](const engine::UiEvent& e, const uint8_t* data, int32_t size) {
        if (e.kind != engine::UiEvent::mark) {
            take(e, data, size);
            return true;
        }
        if (e.sample > position) {
            heldUntil_ = e.sample;
            return false;
        }
        if (e.sample < position) late_.fetch_add(1, std::memory_order_relaxed);
        return true;
    });
}

// A batch of rebuilt processors swaps in where its record is: after what the GUIs sent
// before it, which the old instances take, and before what they sent after it.
void LiveAudio::take(const engine::UiEvent& event, const uint8_t* data, int32_t size) noexcept {
    if (event.kind == engine::UiEvent::swap) {
        if (lane_ != nullptr) lane_->apply(graph_, data, size);
        return;
    }
    graph_.take(event, data, size);
}

void LiveAudio::capture(RecordPipe<CapturedBlock>& pipe, const std::vector<const float*>& buffers, int64_t start,
                        int32_t count) noexcept {
    const size_t channels = buffers.size();
    for (size_t c = 0; c < channels; ++c)
        for (int32_t s = 0; s < count; ++s)
            interleaved_[static_cast<size_t>(s) * channels + c] = buffers[c] != nullptr ? buffers[c][s] : 0.0f;
    pipe.tryPush({start}, interleaved_.data(),
                 static_cast<int32_t>(static_cast<size_t>(count) * channels * sizeof(float)));
}

}  // namespace kvxhost::live
