// DriverEventBoard: where a driver's threads note what happens (JACK calls its
// notifications from its own threads, the period callback from the audio thread) and
// where the host's main thread reads it. Noting is lock-free and never allocates;
// poll() turns the changes since the last poll into events with messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DriverEvent.h"

namespace kvxhost::live::audio {

class DriverEventBoard {
public:
    // source: the words that name the clock in messages ("the JACK server", "the dummy clock").
    explicit DriverEventBoard(std::string source);

    // [main thread, not running] The rate and period the host was set up for; clears the board.
    void reset(int32_t sampleRate, int32_t periodFrames);

    // [any thread] Each may be called from any of the driver's threads at any time.
    void noteSampleRate(int32_t sampleRate) noexcept;
    void notePeriod(int32_t periodFrames) noexcept;
    void noteXrun() noexcept;
    void noteMidiDropped(int64_t count) noexcept;
    void noteGone(const char* reason) noexcept;  // the first reason is kept, cut to fit
    void noteFinished() noexcept;

    bool gone() const noexcept { return goneState_.load(std::memory_order_acquire) == goneWritten; }
    int64_t xruns() const noexcept { return xruns_.load(std::memory_order_relaxed); }

    // [one thread] What changed since the last poll, in the order of DriverEventKind.
    std::vector<DriverEvent> poll();

private:
    static constexpr int goneNone = 0, goneWriting = 1, goneWritten = 2;

    std::string source_;
    int32_t setRate_ = 0, setPeriod_ = 0;  // what the host was set up for
    std::atomic<int32_t> sampleRate_{0}, period_{0};
    std::atomic<int64_t> xruns_{0}, midiDropped_{0};
    std::atomic<bool> finished_{false};
    std::atomic<int> goneState_{goneNone};
    char goneReason_[256] = {};

    // The poller's record of what it has already reported.
    int32_t reportedRate_ = 0, reportedPeriod_ = 0;
    int64_t reportedXruns_ = 0, reportedDropped_ = 0;
    bool reportedGone_ = false, reportedFinished_ = false;
};

}  // namespace kvxhost::live::audio
