// PeriodLog: a test callback that keeps what each period brought (frame count, rate,
// frame time, wall-clock time, MIDI) in room made before the driver starts, and writes a
// known signal to the outputs: output k carries signalAt(k, frame) at each frame of the
// driver clock, never 0, so a listener can tell it from silence and from a shifted copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioPeriod.h"

namespace kvx_test {

inline float signalAt(int32_t output, int64_t frame) {
    return 0.25f + static_cast<float>((frame + 131 * output) % 997) / 2048.0f;
}

struct LoggedMidi {
    int32_t offset = 0, port = 0, size = 0;
    uint8_t bytes[4] = {};
};

struct LoggedPeriod {
    int32_t frameCount = 0, sampleRate = 0;
    int64_t frameTime = 0;
    std::chrono::steady_clock::time_point wall{};
    bool inputsSilent = true, outputsSilentOnEntry = true;
    int32_t midiCount = 0;
    LoggedMidi midi[8];
};

class PeriodLog : public kvxhost::live::audio::AudioCallback {
public:
    explicit PeriodLog(size_t room) : periods_(room) {}
    virtual ~PeriodLog() = default;

    void process(const kvxhost::live::audio::AudioPeriod& period) noexcept override {
        const int64_t index = count_.load(std::memory_order_relaxed);
        if (static_cast<size_t>(index) < periods_.size()) {
            LoggedPeriod& log = periods_[static_cast<size_t>(index)];
            log.frameCount = period.frameCount;
            log.sampleRate = period.sampleRate;
            log.frameTime = period.frameTime;
            log.wall = std::chrono::steady_clock::now();
            for (int32_t k = 0; k < period.inputCount; ++k)
                for (int32_t i = 0; i < period.frameCount; ++i) log.inputsSilent &= period.inputs[k][i] == 0.0f;
            for (int32_t k = 0; k < period.outputCount; ++k)
                for (int32_t i = 0; i < period.frameCount; ++i)
                    log.outputsSilentOnEntry &= period.outputs[k][i] == 0.0f;
            log.midiCount = period.midiCount;
            for (int32_t m = 0; m < period.midiCount && m < 8; ++m) {
                const auto& in = period.midi[m];
                LoggedMidi& out = log.midi[m];
                out.offset = in.frameOffset;
                out.port = in.port;
                out.size = in.size;
                for (int32_t b = 0; b < in.size && b < 4; ++b) out.bytes[b] = in.bytes[b];
            }
        }
        for (int32_t k = 0; k < period.outputCount; ++k)
            for (int32_t i = 0; i < period.frameCount; ++i) period.outputs[k][i] = signalAt(k, period.frameTime + i);
        onPeriod(index);
        count_.store(index + 1, std::memory_order_release);
    }

    // [main thread, once the driver stopped or the log was waited for]
    int64_t count() const { return count_.load(std::memory_order_acquire); }
    const LoggedPeriod& at(size_t index) const { return periods_.at(index); }
    size_t room() const { return periods_.size(); }

protected:
    // [audio thread] After period `index` was logged and its outputs written.
    virtual void onPeriod(int64_t) noexcept {}

private:
    std::vector<LoggedPeriod> periods_;
    std::atomic<int64_t> count_{0};
};

}  // namespace kvx_test
