/*
 * Keeps a driver's notes in atomics that any thread may bump or overwrite, and turns them into
 * DriverEvents on the polling thread by comparing each against a record of what it last reported.
 * Counters report the difference since the last poll. Rate and period report whenever the latest
 * value differs from the last one reported, and the message names the value set at reset. Gone and
 * finished are each reported once. The gone reason passes through a three-state flag, so a reader
 * sees either no reason or a whole one.
 */
#include "DriverEventBoard.h"

#include <cstring>
#include <utility>

namespace kvxhost::live::audio {

DriverEventBoard::DriverEventBoard(std::string source) : source_(std::move(source)) {}

void DriverEventBoard::reset(int32_t sampleRate, int32_t periodFrames) {
    // The set-up value and the poller's record start equal, so polls report nothing until a note
    // differs from them.
    setRate_ = reportedRate_ = sampleRate;
    setPeriod_ = reportedPeriod_ = periodFrames;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    period_.store(periodFrames, std::memory_order_relaxed);
    xruns_.store(0, std::memory_order_relaxed);
    midiDropped_.store(0, std::memory_order_relaxed);
    finished_.store(false, std::memory_order_relaxed);
    goneReason_[0] = '\0';
    // Stored with release after the reason is cleared, so the cleared buffer is published together
    // with the state that lets noteGone write again.
    goneState_.store(goneNone, std::memory_order_release);
    reportedXruns_ = reportedDropped_ = 0;
    reportedGone_ = reportedFinished_ = false;
}

void DriverEventBoard::noteSampleRate(int32_t sampleRate) noexcept {
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
}

void DriverEventBoard::notePeriod(int32_t periodFrames) noexcept {
    period_.store(periodFrames, std::memory_order_relaxed);
}

void DriverEventBoard::noteXrun() noexcept { xruns_.fetch_add(1, std::memory_order_relaxed); }

void DriverEventBoard::noteMidiDropped(int64_t count) noexcept {
    midiDropped_.fetch_add(count, std::memory_order_relaxed);
}

void DriverEventBoard::noteGone(const char* reason) noexcept {
    int expected = goneNone;
    // Only the first report writes the reason; the release below publishes it whole.
    if (!goneState_.compare_exchange_strong(expected, goneWriting, std::memory_order_acquire)) return;
    // strnlen stops at 255 bytes, which leaves room for the terminator. A null reason stores an
    // empty string, and poll then leaves out the parenthesis.
    size_t length = reason != nullptr ? strnlen(reason, sizeof goneReason_ - 1) : 0;
    std::memcpy(goneReason_, reason != nullptr ? reason : "", length);
    goneReason_[length] = '\0';
    goneState_.store(goneWritten, std::memory_order_release);
}

void DriverEventBoard::noteFinished() noexcept { finished_.store(true, std::memory_order_release); }

std::vector<DriverEvent> DriverEventBoard::poll() {
    std::vector<DriverEvent> events;
    const int32_t rate = sampleRate_.load(std::memory_order_relaxed);
    // Example: set up at 48000 Hz, the server notes 44100, and one event carries 44100 and names
    // both rates. A later note back to 48000 yields another event.
    if (rate != reportedRate_) {
        events.push_back({DriverEventKind::sampleRateChanged, rate,
                          source_ + " changed its sample rate from " + std::to_string(setRate_) + " Hz to " +
                              std::to_string(rate) + " Hz"});
        reportedRate_ = rate;
    }
    const int32_t period = period_.load(std::memory_order_relaxed);
    if (period != reportedPeriod_) {
        events.push_back({DriverEventKind::periodChanged, period,
                          source_ + " changed its period from " + std::to_string(setPeriod_) + " to " +
                              std::to_string(period) + " frames"});
        reportedPeriod_ = period;
    }
    const int64_t xruns = xruns_.load(std::memory_order_relaxed);
    if (xruns != reportedXruns_) {
        // The counter only grows, so the difference is the count since the last poll. With 7 noted
        // and 5 already reported, one event of 2 xruns is made.
        const int64_t count = xruns - reportedXruns_;
        events.push_back({DriverEventKind::xrun, count,
                          std::to_string(count) + (count == 1 ? " xrun" : " xruns") + " (" + source_ +
                              " had to play a period late or lose it)"});
        reportedXruns_ = xruns;
    }
    const int64_t dropped = midiDropped_.load(std::memory_order_relaxed);
    if (dropped != reportedDropped_) {
        const int64_t count = dropped - reportedDropped_;
        events.push_back({DriverEventKind::midiDropped, count,
                          std::to_string(count) + (count == 1 ? " MIDI message" : " MIDI messages") +
                              " dropped: more arrived in one period than the host has room for"});
        reportedDropped_ = dropped;
    }
    // gone() turns true only after the reason is fully written, so reading goneReason_ after its
    // acquire load sees the whole string.
    if (!reportedGone_ && gone()) {
        std::string message = source_ + " went away";
        if (goneReason_[0] != '\0') message += std::string(" (") + goneReason_ + ")";
        events.push_back({DriverEventKind::serverGone, 0, message});
        reportedGone_ = true;
    }
    // This acquire load pairs with noteFinished's release store.
    if (!reportedFinished_ && finished_.load(std::memory_order_acquire)) {
        events.push_back({DriverEventKind::finished, 0, source_ + " reached the end of its run"});
        reportedFinished_ = true;
    }
    return events;
}

}  // namespace kvxhost::live::audio
