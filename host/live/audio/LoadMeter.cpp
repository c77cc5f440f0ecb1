/*
 * Accumulates the audio thread's timings into atomic sums, and read() swaps those sums back to
 * zero. beginPeriod stamps a start time. finishPeriod turns that stamp into the callback's time
 * and the period's duration at its rate, and passes both to addPeriod. addPeriod adds them to the
 * sums and raises the worst single-period load. Module times and xruns are added separately, and
 * read() clears every sum except the xrun count.
 */
#include "LoadMeter.h"

#include <algorithm>
#include <stdexcept>

#include "AudioPeriod.h"

namespace kvxhost::live::audio {

double LoadReading::meanLoad() const {
    // With no period time gathered, as when every period lacked a rate, the figure is 0 rather
    // than a division by zero.
    return periodTime.count() > 0 ? static_cast<double>(callbackTime.count()) / static_cast<double>(periodTime.count())
                                  : 0.0;
}

double LoadReading::moduleShare(size_t module) const {
    if (module >= moduleTime.size() || callbackTime.count() <= 0) return 0.0;
    return static_cast<double>(moduleTime[module].count()) / static_cast<double>(callbackTime.count());
}

LoadMeter::LoadMeter(int32_t moduleCount) : moduleCount_(moduleCount) {
    if (moduleCount < 0) throw std::invalid_argument("a load meter needs a module count of 0 or more");
    moduleNs_ = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(moduleCount));
    for (int32_t i = 0; i < moduleCount; ++i) moduleNs_[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
}

void LoadMeter::beginPeriod() noexcept { began_ = std::chrono::steady_clock::now(); }

void LoadMeter::finishPeriod(const AudioPeriod& period) noexcept {
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began_);
    // A period without a rate has no duration to weigh its time against: it still counts,
    // with its time, and raises no load (nothing over nothing is no figure).
    const auto duration =
        period.sampleRate > 0 && period.frameCount > 0
            ? std::chrono::nanoseconds(static_cast<int64_t>(period.frameCount) * 1000000000 / period.sampleRate)
            : std::chrono::nanoseconds(0);
    // For 256 frames at 48000 Hz the duration is 256 × 1,000,000,000 / 48000 = 5,333,333 ns.
    addPeriod(took, duration);
}

void LoadMeter::addPeriod(std::chrono::nanoseconds callbackTime, std::chrono::nanoseconds periodTime) noexcept {
    // Negative times count as 0, so none of the sums can drop.
    const int64_t took = std::max<int64_t>(callbackTime.count(), 0);
    const int64_t duration = std::max<int64_t>(periodTime.count(), 0);
    callbackNs_.fetch_add(took, std::memory_order_relaxed);
    periodNs_.fetch_add(duration, std::memory_order_relaxed);
    periods_.fetch_add(1, std::memory_order_relaxed);
    if (duration == 0) return;
    // Load in parts per million: 2,666,666 ns of callback over 5,333,333 ns gives 500000, which
    // read() returns as 0.5.
    const auto ppm = static_cast<int64_t>(static_cast<double>(took) * 1e6 / static_cast<double>(duration));
    // Only read() lowers it (to 0), so this loop ends within a try or two.
    int64_t worst = worstPpm_.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads worst, so the loop stops as soon as the stored
    // figure is at least this one.
    while (ppm > worst && !worstPpm_.compare_exchange_weak(worst, ppm, std::memory_order_relaxed)) {
    }
}

void LoadMeter::addModuleTime(int32_t module, std::chrono::nanoseconds time) noexcept {
    if (module < 0 || module >= moduleCount_) return;
    moduleNs_[static_cast<size_t>(module)].fetch_add(time.count(), std::memory_order_relaxed);
}

void LoadMeter::addXruns(int64_t count) noexcept { xruns_.fetch_add(count, std::memory_order_relaxed); }

LoadReading LoadMeter::read() {
    LoadReading reading;
    reading.periods = periods_.exchange(0, std::memory_order_relaxed);
    reading.callbackTime = std::chrono::nanoseconds(callbackNs_.exchange(0, std::memory_order_relaxed));
    reading.periodTime = std::chrono::nanoseconds(periodNs_.exchange(0, std::memory_order_relaxed));
    reading.worstLoad = static_cast<double>(worstPpm_.exchange(0, std::memory_order_relaxed)) / 1e6;
    // This is only loaded, not cleared, so the count runs from construction.
    reading.xruns = xruns_.load(std::memory_order_relaxed);
    reading.moduleTime.reserve(static_cast<size_t>(moduleCount_));
    for (int32_t i = 0; i < moduleCount_; ++i)
        reading.moduleTime.emplace_back(moduleNs_[static_cast<size_t>(i)].exchange(0, std::memory_order_relaxed));
    return reading;
}

}  // namespace kvxhost::live::audio
