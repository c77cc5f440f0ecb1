/*
 * Runs the audio callback from a thread of its own, with every buffer sized at open so that the
 * period loop neither allocates nor locks. open sizes the buffers, the MIDI queue and the event
 * board. start launches run(), which calls runPeriod once per period and paces itself against
 * steady_clock. stop raises stopping_, waits until run() has set finished_, joins the thread and
 * then drops the callback. MIDI injected from another thread passes through a single-producer
 * queue that gatherMidi drains on the clock's thread.
 */
#include "DummyDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvxhost::live::audio {

namespace {

// Below this a period would last for hours; above it pacing means nothing.
constexpr double slowestSpeed = 0.001;
// The clock's thread sleeps in slices no longer than this, so stop() never waits long.
constexpr std::chrono::milliseconds longestSleep{20};

}  // namespace

DummyDriver::DummyDriver(DummyClock clock) : clock_(clock) {
    // Example: speed 0.0005 is rejected, because a 256-frame period at 48000 Hz would take over
    // ten seconds. Speed 0 passes and turns pacing off.
    if (!std::isfinite(clock.speed) || clock.speed < 0 || (clock.speed > 0 && clock.speed < slowestSpeed))
        throw AudioDriverError("the dummy driver's speed must be 0 (as fast as it goes) or at least " +
                               std::to_string(slowestSpeed) + " (1 is real time)");
    if (clock.frameLimit < 0 || clock.recordFrames < 0 || clock.midiQueueCapacity <= 0)
        throw AudioDriverError("the dummy driver's frame limit, recorded frames and MIDI queue must not be negative");
}

DummyDriver::~DummyDriver() { close(); }

void DummyDriver::open(const AudioDriverConfig& config) {
    // A second open is refused; close() must come between two opens.
    if (open_) throw AudioDriverError("the dummy driver is already open");
    checkConfig(config);
    sampleRate_ = config.sampleRate;
    periodFrames_ = config.periodFrames;
    say_ = config.say;
    const auto frames = static_cast<size_t>(periodFrames_);
    inputs_.assign(config.audioInputs.size(), std::vector<float>(frames, 0.0f));
    outputs_.assign(config.audioOutputs.size(), std::vector<float>(frames, 0.0f));
    inputPointers_.clear();
    // These pointers point into the vectors just assigned, and they stay valid because nothing
    // resizes those vectors until the next open.
    for (const auto& buffer : inputs_) inputPointers_.push_back(buffer.data());
    outputPointers_.clear();
    for (auto& buffer : outputs_) outputPointers_.push_back(buffer.data());
    records_.assign(config.audioOutputs.size(), std::vector<float>(static_cast<size_t>(clock_.recordFrames), 0.0f));
    recordedFrames_ = 0;
    // Making a fresh queue at each open drops whatever was injected before. Its capacity comes
    // from the clock, not from the config.
    injected_ = std::make_unique<SpscQueue<InjectedMidi>>(static_cast<size_t>(clock_.midiQueueCapacity));
    holding_ = false;
    // periodMidi_ holds copies of the messages handed out, so each event's bytes pointer stays
    // valid for the whole period while the queue slot is reused.
    periodMidi_.assign(static_cast<size_t>(config.midiEventCapacity), InjectedMidi{});
    midiEvents_.assign(static_cast<size_t>(config.midiEventCapacity), MidiInputEvent{});
    // Released after the queue is made, so a tryInjectMidi that sees a non-zero count through its
    // acquire load also sees injected_.
    midiPorts_.store(static_cast<int32_t>(config.midiInputs.size()), std::memory_order_release);
    events_.reset(sampleRate_, periodFrames_);
    open_ = true;
}

void DummyDriver::start(std::shared_ptr<AudioCallback> callback) {
    if (!open_) throw AudioDriverError("the dummy driver must be opened before it starts");
    // A joinable thread means start ran without a stop, even when the clock has since finished on
    // its frame limit.
    if (thread_.joinable()) throw AudioDriverError("the dummy driver is already running");
    if (!callback) throw AudioDriverError("the dummy driver was started without a callback");
    callback_ = std::move(callback);
    stopping_.store(false, std::memory_order_relaxed);
    framesRun_.store(0, std::memory_order_relaxed);
    recordedFrames_ = 0;
    {
        std::lock_guard<std::mutex> lock(finishedMutex_);
        // Cleared under the mutex before the thread exists, so stop() and waitUntilFinished never
        // see the previous run's finish.
        finished_ = false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        // Released so that a failed start keeps nothing.
        callback_ = nullptr;
        throw AudioDriverError(std::string("the dummy driver could not start its clock: ") + e.what());
    }
}

void DummyDriver::stop() noexcept {
    // Set first, so that run() leaves its loop or its sleep at the next check.
    stopping_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        // The clock's thread leaves its loop after the period in flight, however long that
        // takes; the wait says so when it is long.
        waitUntilDone(
            [this] {
                std::lock_guard<std::mutex> lock(finishedMutex_);
                return finished_;
            },
            "the dummy clock's period to leave the host's callback", say_);
        // By now run() has left its loop and has only notify_all left to do, so the join is brief.
        thread_.join();
    }
    // Released only after the join, when no period can still be inside the callback.
    callback_.reset();
}

void DummyDriver::close() noexcept {
    stop();
    open_ = false;
    // With zero ports, tryInjectMidi refuses every message from now on.
    midiPorts_.store(0, std::memory_order_release);
}

std::vector<DriverEvent> DummyDriver::pollEvents() { return events_.poll(); }

bool DummyDriver::tryInjectMidi(int32_t port, const uint8_t* bytes, int32_t size, int64_t atFrame) noexcept {
    if (port < 0 || port >= midiPorts_.load(std::memory_order_acquire)) return false;
    if (bytes == nullptr || size <= 0 || size > maxInjectedMidiBytes) return false;
    InjectedMidi message{};
    message.atFrame = atFrame;
    message.port = port;
    message.size = size;
    // The bytes are copied, so the caller may reuse its buffer once this returns.
    std::memcpy(message.bytes, bytes, static_cast<size_t>(size));
    return injected_->tryPush(message);
}

bool DummyDriver::waitUntilFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(finishedMutex_);
    // Returns true at once if the clock has already finished. The predicate guards against
    // spurious wake-ups.
    return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

std::vector<float> DummyDriver::recorded(int32_t output) const {
    if (output < 0 || static_cast<size_t>(output) >= records_.size()) return {};
    const auto& record = records_[static_cast<size_t>(output)];
    return std::vector<float>(record.begin(), record.begin() + recordedFrames_);
}

// [audio thread] The clock: nothing here allocates or locks until the loop is left.
void DummyDriver::run() noexcept {
    using Clock = std::chrono::steady_clock;
    // Example: 48000 Hz at speed 1 gives about 20833 ns per frame. Speed 0 gives 0, which skips
    // the pacing below.
    const double nanosecondsPerFrame = clock_.speed > 0 ? 1e9 / (sampleRate_ * clock_.speed) : 0.0;
    // At that rate, 256 frames last about 5.33 ms, which is how late a period may end before it
    // counts as an xrun.
    const auto periodDuration = std::chrono::nanoseconds(static_cast<int64_t>(nanosecondsPerFrame * periodFrames_));
    auto origin = Clock::now();
    int64_t originFrame = 0;
    int64_t frame = 0;
    while (!stopping_.load(std::memory_order_acquire)) {
        // Checked before each period. With a limit of 1000 and 256-frame periods, four periods
        // run, which is 1024 frames.
        if (clock_.frameLimit > 0 && frame >= clock_.frameLimit) {
            events_.noteFinished();
            break;
        }
        runPeriod(frame);
        frame += periodFrames_;
        framesRun_.store(frame, std::memory_order_release);
        if (nanosecondsPerFrame <= 0) continue;
        // The period just played ends at `frame`; the next one is due when that frame is
        // reached on the wall clock.
        const auto due = origin + std::chrono::nanoseconds(static_cast<int64_t>(
                                      static_cast<double>(frame - originFrame) * nanosecondsPerFrame));
        auto now = Clock::now();
        if (now > due + periodDuration) {
            events_.noteXrun();
            // Re-anchoring the schedule makes later due times count from this frame, so one late
            // period yields one xrun and no burst of catch-up periods.
            origin = now;
            originFrame = frame;
            continue;
        }
        // Sleeping in slices of at most longestSleep lets stopping_ be seen within 20 ms, even
        // when a slow speed makes periods long.
        while (now < due && !stopping_.load(std::memory_order_acquire)) {
            std::this_thread::sleep_until(std::min<Clock::time_point>(due, now + longestSleep));
            now = Clock::now();
        }
    }
    {
        std::lock_guard<std::mutex> lock(finishedMutex_);
        finished_ = true;
    }
    // stop() reads finished_ under the mutex by polling, so only waitUntilFinished needs this
    // wake-up.
    finishedChanged_.notify_all();
}

void DummyDriver::runPeriod(int64_t frame) noexcept {
    gatherMidi(frame);
    // Outputs are zeroed before every call, so whatever the callback leaves unwritten plays as
    // silence.
    for (auto& buffer : outputs_) std::fill(buffer.begin(), buffer.end(), 0.0f);
    AudioPeriod period;
    period.frameCount = periodFrames_;
    period.sampleRate = sampleRate_;
    period.frameTime = frame;
    period.inputs = inputPointers_.data();
    period.inputCount = static_cast<int32_t>(inputPointers_.size());
    period.outputs = outputPointers_.data();
    period.outputCount = static_cast<int32_t>(outputPointers_.size());
    period.midi = midiEvents_.data();
    period.midiCount = midiCount_;
    callback_->process(period);
    // Example: with recordFrames 600 and 256-frame periods, the record keeps 256, 256, then 88
    // frames, then nothing.
    const int64_t keep = std::min<int64_t>(periodFrames_, clock_.recordFrames - recordedFrames_);
    if (keep <= 0) return;
    for (size_t i = 0; i < outputs_.size(); ++i)
        std::copy_n(outputs_[i].begin(), keep, records_[i].begin() + recordedFrames_);
    recordedFrames_ += keep;
}

// The messages due in the period starting at `frame`, in queue order, each no earlier in
// the period than the one before it. A message for a later period stays held; when the
// period's list is full the rest wait for the next period.
void DummyDriver::gatherMidi(int64_t frame) noexcept {
    midiCount_ = 0;
    int64_t lastOffset = 0;
    const int64_t end = frame + periodFrames_;
    while (static_cast<size_t>(midiCount_) < periodMidi_.size()) {
        if (!holding_) {
            if (!injected_->tryPop(held_)) break;
            holding_ = true;
        }
        // A message due at or after this period's end stays in held_ and blocks the queue behind
        // it until its period comes.
        if (held_.atFrame >= end) break;
        // Example: for a period starting at 512, a message at 600 gets offset 88, and one at -1
        // gets the previous message's offset, or 0 if it comes first.
        const int64_t offset = std::max(held_.atFrame - frame, lastOffset);
        auto& kept = periodMidi_[static_cast<size_t>(midiCount_)];
        // The copy frees held_ for the next pop, while the event keeps pointing at bytes that stay
        // put.
        kept = held_;
        holding_ = false;
        midiEvents_[static_cast<size_t>(midiCount_)] = {static_cast<int32_t>(offset), kept.port, kept.bytes, kept.size};
        lastOffset = offset;
        ++midiCount_;
    }
}

}  // namespace kvxhost::live::audio
