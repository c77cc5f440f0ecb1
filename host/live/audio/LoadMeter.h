// LoadMeter: the DSP load of the live host. The audio thread adds each period's callback
// time against the period's duration, and the time each module took, by index; the
// user-interface thread reads and clears what gathered since its last read. Both sides
// use atomics only, sized at construction, so neither ever waits for the other.
//
// The sums are read one by one, so a period finishing during a read may count in one read
// and its times in the next; nothing is lost or counted twice over successive reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvxhost::live::audio {

struct AudioPeriod;

struct LoadReading {
    int64_t periods = 0;                               // finished since the last read
    std::chrono::nanoseconds callbackTime{};           // their callbacks' time, summed
    std::chrono::nanoseconds periodTime{};             // their durations at the sample rate, summed
    double worstLoad = 0;                              // the highest single period's time over its duration
    int64_t xruns = 0;                                 // noted since the meter was made
    std::vector<std::chrono::nanoseconds> moduleTime;  // by module index, summed

    // Callback time over period time: 1 means the whole period went to the callback.
    double meanLoad() const;
    // A module's time over the callback time (0 when nothing ran or out of range).
    double moduleShare(size_t module) const;
};

class LoadMeter {
public:
    // [main thread] Room for moduleCount modules, fixed for the meter's life.
    explicit LoadMeter(int32_t moduleCount);
    LoadMeter(const LoadMeter&) = delete;
    LoadMeter& operator=(const LoadMeter&) = delete;

    int32_t moduleCount() const noexcept { return moduleCount_; }

    // [audio thread] Around the callback's work: begin at its start, finish at its end. A
    // period of no frames or no sample rate counts with its time and a duration of 0.
    void beginPeriod() noexcept;
    void finishPeriod(const AudioPeriod& period) noexcept;
    // [audio thread] The same, with times measured elsewhere.
    void addPeriod(std::chrono::nanoseconds callbackTime, std::chrono::nanoseconds periodTime) noexcept;
    // [audio thread] Time spent in one module during the current period; an index out of
    // range is ignored.
    void addModuleTime(int32_t module, std::chrono::nanoseconds time) noexcept;

    // [any thread]
    void addXruns(int64_t count) noexcept;

    // [one reading thread] What gathered since the last read; clears it.
    LoadReading read();

private:
    int32_t moduleCount_;
    std::chrono::steady_clock::time_point began_{};  // audio thread only
    std::atomic<int64_t> periods_{0}, callbackNs_{0}, periodNs_{0};
    std::atomic<int64_t> worstPpm_{0};  // parts per million: an integer, so it can be raised atomically
    std::atomic<int64_t> xruns_{0};
    std::unique_ptr<std::atomic<int64_t>[]> moduleNs_;
};

}  // namespace kvxhost::live::audio
