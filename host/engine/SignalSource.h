// SignalSource: renders the signal that feeds an audio input no connection drives, block
// by block, and tells when the host must announce a streaming change: a signal that keeps
// changing streams; a constant level, a step or an impulse's edges are announced with
// StreamingStop at the sample where the new level starts, so an idle module wakes and
// sees it.
//
// Nothing is planned ahead: an impulse train ("every") and the announcements are worked
// out as the run reaches them, so that a signal costs the same memory however long the
// run (a live session lasts up to a day). A file signal is read by a FileFeed on the
// user-interface side; render() only takes the samples it has read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "FileFeed.h"
#include "Patch.h"

namespace kvxhost::engine {

class SignalSource {
public:
    // duration: the run's length in samples (events past it are not announced).
    // fileAhead: for a file signal, how many samples its feed reads ahead of render(). The
    // file is opened here (throws std::runtime_error naming it).
    SignalSource(Signal signal, double sampleRate, int64_t duration, size_t fileAhead = 0);

    // [audio thread] Samples [start, start + count) into out; blocks are rendered in order,
    // always into the same buffer (a constant level is not written again while it holds).
    // A file is read forward only: a start before the end of the last block is not supported.
    void render(int64_t start, int32_t count, float* out) noexcept {
        if (holds(start + count)) return;
        renderChanging(start, count, out);
    }

    struct Change {
        int64_t sample;
        bool streaming;
    };
    static constexpr int64_t never = std::numeric_limits<int64_t>::max();
    // [audio thread] The sample of the next announcement not yet taken, or `never`; taken
    // in time order, one at a sample (the last state at a sample wins).
    int64_t nextChange() const noexcept { return next_.sample; }
    Change takeChange() noexcept;

    // The file signal's feed, to be filled on the user-interface side; null for the others.
    FileFeed* feed() const { return feed_.get(); }

private:
    // The buffer already holds a constant level that lasts until at least `end`.
    bool holds(int64_t end) const {
        return filled_ && (nextStep_ >= signal_.steps.size() || signal_.steps[nextStep_].first >= end);
    }
    void renderChanging(int64_t start, int32_t count, float* out) noexcept;
    void anchorSine(int64_t start) noexcept;
    // The announcements as the signal makes them, before one sample's are joined.
    bool nextRaw(Change& out) noexcept;
    int64_t nextImpulse() noexcept;  // the next impulse time after the last, or `never`

    Signal signal_;
    double sampleRate_;
    int64_t duration_;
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
    std::unique_ptr<FileFeed> feed_;

    // Announcements: the next one to take, and the raw one read after it.
    Change next_{never, false};
    Change peeked_{never, false};
    bool hasPeeked_ = false;
    size_t raw_ = 0;            // raw announcements made so far
    size_t listed_ = 0;         // impulse: the next of the listed times
    int64_t periodic_ = never;  // impulse: the next time of the train ("every")
    int64_t impulse_ = never;   // impulse: the one whose edges are being announced
    bool impulseEdge_ = false;  // impulse: its rising edge is announced, its falling not
};

// A constant level becomes a list of steps, so that the timeline can add to it.
Signal stepsFromConstant(const Signal& signal);

}  // namespace kvxhost::engine
