// DummyDriver: the periods of an audio driver on the host's own clock, with no audio
// server: a thread of its own calls the callback once per period at the configured rate
// and period, paced to the wall clock, or `speed` times faster, or as fast as it goes.
// Inputs are silence; what the callback writes to the outputs can be kept for reading
// afterwards; MIDI can be injected from another thread at chosen frames.
//
// A period that ends more than a whole period late on the wall clock counts as an xrun,
// and the clock then starts again from the present rather than rushing to catch up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioDriver.h"
#include "DriverEventBoard.h"
#include "SpscQueue.h"

namespace kvxhost::live::audio {

struct DummyClock {
    // Audio seconds per wall-clock second; 0: no pacing, as fast as the callback allows.
    double speed = 1.0;
    // Frames after which the clock stops by itself (reported as finished); 0: never. The
    // last period is whole, so the run may end up to one period past it.
    int64_t frameLimit = 0;
    // Frames of each output kept for recorded(); 0 keeps none.
    int64_t recordFrames = 0;
    // MIDI messages that may wait for their period.
    int32_t midiQueueCapacity = 1024;
};

class DummyDriver final : public AudioDriver {
public:
    // Throws AudioDriverError for a negative or non-finite speed or negative limits.
    explicit DummyDriver(DummyClock clock = {});
    ~DummyDriver() override;
    DummyDriver(const DummyDriver&) = delete;
    DummyDriver& operator=(const DummyDriver&) = delete;

    const char* name() const override { return "dummy"; }
    void open(const AudioDriverConfig& config) override;
    int32_t sampleRate() const override { return sampleRate_; }
    int32_t periodFrames() const override { return periodFrames_; }
    void start(std::shared_ptr<AudioCallback> callback) override;
    void stop() noexcept override;
    void close() noexcept override;
    std::vector<DriverEvent> pollEvents() override;

    // The longest message tryInjectMidi takes.
    static constexpr int32_t maxInjectedMidiBytes = 32;
    // [one thread at a time, after open] Queues a MIDI message for input `port`, to arrive at
    // frame `atFrame` of the clock, or at the start of the next period when that frame is
    // past (or -1). Messages arrive in the order they were queued: queue them in frame
    // order. False, and nothing queued, for a bad port or size, or when the queue is full.
    bool tryInjectMidi(int32_t port, const uint8_t* bytes, int32_t size, int64_t atFrame = -1) noexcept;

    // [any thread] Frames the clock has run since start.
    int64_t framesRun() const noexcept { return framesRun_.load(std::memory_order_acquire); }
    // [main thread] Waits until the clock reached its frame limit and stopped; false on timeout.
    bool waitUntilFinished(std::chrono::milliseconds timeout);
    // [main thread, once the clock stopped] The first recordFrames frames (fewer if the run
    // was shorter) that the callback wrote to an output.
    std::vector<float> recorded(int32_t output) const;

private:
    struct InjectedMidi {
        int64_t atFrame;
        int32_t port;
        int32_t size;
        uint8_t bytes[maxInjectedMidiBytes];
    };

    void run() noexcept;
    void runPeriod(int64_t frame) noexcept;
    void gatherMidi(int64_t frame) noexcept;

    const DummyClock clock_;
    DriverEventBoard events_{"the dummy clock"};
    bool open_ = false;
    int32_t sampleRate_ = 0, periodFrames_ = 0;
    std::atomic<int32_t> midiPorts_{0};
    // Sized at open; the audio thread only writes into them.
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<const float*> inputPointers_;
    std::vector<float*> outputPointers_;
    std::vector<std::vector<float>> records_;
    int64_t recordedFrames_ = 0;
    std::unique_ptr<SpscQueue<InjectedMidi>> injected_;
    InjectedMidi held_{};  // the first message for a later period
    bool holding_ = false;
    std::vector<InjectedMidi> periodMidi_;
    std::vector<MidiInputEvent> midiEvents_;
    int32_t midiCount_ = 0;

    std::function<void(const std::string&)> say_;
    std::shared_ptr<AudioCallback> callback_;  // from start until stop
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> framesRun_{0};
    std::mutex finishedMutex_;  // taken by the clock's thread only once it has left its loop
    std::condition_variable finishedChanged_;
    bool finished_ = false;
};

}  // namespace kvxhost::live::audio
