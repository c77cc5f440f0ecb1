// LiveAudio: the audio thread's side of a live session, the callback an audio driver calls
// once per period. Each period it takes what the user-interface side sent (RecordPipe), the
// MIDI the driver received (to every MIDI input the patch leaves unfed) and the driver's
// input buffers (to the audio inputs the patch leaves unfed), runs the processors' blocks,
// copies the patch's audio outputs to the driver's, and sends back what the processors told.
//
// Nothing here allocates, locks or makes a system call that can block: everything is sized
// at construction. The real-time watch is armed around each period; a period that broke
// the rules hands the first violation, raw, to the user-interface side, which names it.
// What does not fit a queue is counted, never waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioGraph.h"
#include "AudioPeriod.h"
#include "Engine.h"
#include "LoadMeter.h"
#include "RealTimeGuard.h"
#include "RecordPipe.h"
#include "SpscQueue.h"
#include "SwapLane.h"

namespace kvxhost::live {

// What the driver's ports are, in the order of the period's buffers.
struct LivePorts {
    std::vector<std::string> audioInputs, audioOutputs;  // port names
    std::vector<engine::Endpoint> inputPins;             // fed by audioInputs[i]
    std::vector<engine::Endpoint> outputPins;            // played to audioOutputs[i]
    bool midiInput = false;                              // one port, to every unfed MIDI input
};

// The ports a patch gets: its unfed audio inputs, the channels of its audio outputs, a MIDI
// input when a processor has an unfed one. Names are the pins' labels, made unique.
LivePorts portsOf(const engine::Patch& patch, const engine::Engine& engine);

class LiveAudio final : public audio::AudioCallback {
public:
    // The engine must be live (Engine::Mode::live) with a block size of at least the
    // driver's period, and outlive this. timeModules: measure each module's time in the
    // callback for the meter.
    LiveAudio(engine::Engine& engine, const LivePorts& ports, bool watch, bool timeModules = true);

    void process(const audio::AudioPeriod& period) noexcept override;

    // [user-interface thread, before the driver starts] What a recorded session needs of the
    // audio side: the user-interface side's records held from each UiEvent::mark until the
    // block it names starts, the MIDI (heardMidi) and the audio (heardAudio, when the patch
    // has outside inputs) the driver brought, told back; and, with capture, every block of
    // the patch's audio outputs (captured).
    void record(bool capture);
    struct HeardMidi {
        int64_t sample;
    };
    // Interleaved, in the order of the ports' outputPins; frames in the bytes' size.
    struct CapturedBlock {
        int64_t start;
    };
    RecordPipe<HeardMidi>* heardMidi() { return heardMidi_.get(); }
    RecordPipe<CapturedBlock>* captured() { return captured_.get(); }
    // Interleaved, in the order of the ports' inputPins.
    RecordPipe<CapturedBlock>* heardAudio() { return heardAudio_.get(); }
    // [any thread] Marks the audio side reached after the block they named had started.
    int64_t late() const noexcept { return late_.load(std::memory_order_relaxed); }

    // [user-interface thread] Pipes to and from the audio thread.
    RecordPipe<engine::UiEvent>& toAudio() { return toAudio_; }
    RecordPipe<engine::AudioEvent>& fromAudio() { return fromAudio_; }
    // [user-interface thread] Periods that broke the real-time rules, their first violation each.
    audio::SpscQueue<realtime::RawViolation>& violations() { return violations_; }
    audio::LoadMeter& meter() { return meter_; }

    // [any thread]
    int64_t position() const noexcept { return position_.load(std::memory_order_acquire); }
    int64_t periods() const noexcept { return periods_.load(std::memory_order_acquire); }
    // A period is inside the callback now (the one after periods()).
    bool inside() const noexcept { return inside_.load(std::memory_order_acquire); }
    int64_t violationCount() const noexcept { return violationCount_.load(std::memory_order_relaxed); }
    // Records the audio side could not pass on (a pipe full, or a violation not reported).
    int64_t lost() const noexcept {
        return fromAudio_.refused() + lostViolations_.load(std::memory_order_relaxed) +
               (heardMidi_ ? heardMidi_->refused() : 0);
    }
    // Blocks of the capture the user-interface side fell too far behind to take.
    int64_t lostCapture() const noexcept {
        return (captured_ ? captured_->refused() : 0) + (heardAudio_ ? heardAudio_->refused() : 0);
    }
    bool watching() const noexcept { return watch_; }
    // Before the driver starts: where processors made again from rebuilt libraries go
    // back to once swapped in (their UiEvent::swap records come through toAudio).
    void setSwapLane(reload::SwapLane* lane) { lane_ = lane; }

private:
    void runPeriod(const audio::AudioPeriod& period) noexcept;
    void takeFromUserInterface(int64_t position) noexcept;
    void take(const engine::UiEvent& event, const uint8_t* data, int32_t size) noexcept;
    // The block's frames of `buffers`, interleaved, into the pipe.
    void capture(RecordPipe<CapturedBlock>& pipe, const std::vector<const float*>& buffers, int64_t start,
                 int32_t count) noexcept;

    engine::Engine& engine_;
    engine::AudioGraph& graph_;
    const int32_t blockSize_;
    const bool watch_;
    std::vector<float*> inputBuffers_;
    std::vector<const float*> outputBuffers_;
    struct MidiTarget {
        int32_t node, pin;
        const engine::Endpoint* endpoint;
    };
    std::vector<MidiTarget> midiTargets_;
    reload::SwapLane* lane_ = nullptr;

    RecordPipe<engine::UiEvent> toAudio_;
    RecordPipe<engine::AudioEvent> fromAudio_;
    audio::SpscQueue<realtime::RawViolation> violations_;
    audio::LoadMeter meter_;

    // Recording (record()).
    bool holdMarks_ = false;
    int64_t heldUntil_ = 0;  // take nothing more before this sample
    std::unique_ptr<RecordPipe<HeardMidi>> heardMidi_;
    std::unique_ptr<RecordPipe<CapturedBlock>> captured_, heardAudio_;
    std::vector<const float*> heardBuffers_;  // the outside inputs, as the block read them
    std::vector<float> interleaved_;

    std::atomic<int64_t> position_{0}, periods_{0};
    std::atomic<bool> inside_{false};
    std::atomic<int64_t> violationCount_{0}, lostViolations_{0}, late_{0};
};

}  // namespace kvxhost::live
