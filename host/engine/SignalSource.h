// SignalSource: renders the signal that feeds an audio input no connection drives, block
// by block, and tells when the host must announce a streaming change: a signal that keeps
// changing streams; a constant level, a step or an impulse's edges are announced with
// StreamingStop at the sample where the new level starts, so an idle module wakes and
// sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Patch.h"
#include "ResampledChannel.h"

namespace kvxhost::engine {

class SignalSource {
public:
    // duration: the run's length in samples (events past it are not announced).
    // A file signal opens its file here (throws std::runtime_error naming it) and reads
    // it block by block as the run goes.
    SignalSource(Signal signal, double sampleRate, int64_t duration);

    // Samples [start, start + count) into out; blocks are rendered in order, always into
    // the same buffer (a constant level is not written again while it holds). A file is
    // read forward only: a start before the end of the last block is not supported.
    void render(int64_t start, int32_t count, float* out) {
        if (holds(start + count)) return;
        renderChanging(start, count, out);
    }

    struct Change {
        int64_t sample;
        bool streaming;
    };
    // Every announcement over the run, in time order.
    const std::vector<Change>& changes() const { return changes_; }

private:
    // The buffer already holds a constant level that lasts until at least `end`.
    bool holds(int64_t end) const {
        return filled_ && (nextStep_ >= signal_.steps.size() || signal_.steps[nextStep_].first >= end);
    }
    void renderChanging(int64_t start, int32_t count, float* out);
    void anchorSine(int64_t start);

    Signal signal_;
    double sampleRate_;
    uint32_t noiseState_;
    static constexpr size_t lanes = 8;  // sine: phasors advanced side by side
    double stepRe_ = 1, stepIm_ = 0, laneStepRe_ = 1, laneStepIm_ = 0;
    // sine: the lanes' phasors at sineNext_ (-1: to be set again), last set at sineAnchor_.
    // In double precision the rotation drifts by far less than a float's resolution over
    // the samples between two settings.
    static constexpr int64_t sineReanchorSamples = 1 << 16;
    double sineRe_[lanes] = {}, sineIm_[lanes] = {};
    int64_t sineNext_ = -1, sineAnchor_ = 0;
    size_t nextStep_ = 0;  // steps: index of the first step after the last rendered sample
    double level_ = 0;     // steps: the level in force
    bool filled_ = false;  // steps: the buffer holds level_ throughout since the last block
    std::vector<Change> changes_;
    std::unique_ptr<media::ResampledChannel> file_;
    int64_t fileAt_ = 0;  // file: the sample file_ gives next
};

// A constant level becomes a list of steps, so that the timeline can add to it.
Signal stepsFromConstant(const Signal& signal);

}  // namespace kvxhost::engine
