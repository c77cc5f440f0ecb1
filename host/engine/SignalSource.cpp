#include "SignalSource.h"

#include <algorithm>
#include <cmath>

namespace kvxhost::engine {

Signal stepsFromConstant(const Signal& signal) {
    if (signal.kind != Signal::Kind::constant) return signal;
    Signal steps = signal;
    steps.kind = Signal::Kind::steps;
    steps.steps = {{0, signal.value}};
    return steps;
}

SignalSource::SignalSource(Signal signal, double sampleRate, int64_t duration, size_t fileAhead)
    : signal_(std::move(signal)), sampleRate_(sampleRate), duration_(duration),
      noiseState_(signal_.seed != 0 ? signal_.seed : 1) {
    const double step = 2.0 * M_PI * signal_.frequency / sampleRate_;
    stepRe_ = std::cos(step);
    stepIm_ = std::sin(step);
    laneStepRe_ = std::cos(step * lanes);
    laneStepIm_ = std::sin(step * lanes);
    if (signal_.kind == Signal::Kind::file)
        feed_ = std::make_unique<FileFeed>(signal_, sampleRate_, fileAhead, duration);
    if (signal_.kind == Signal::Kind::impulse) {
        periodic_ = signal_.impulseTrainFrom >= 0 ? signal_.impulseTrainFrom : never;
        impulse_ = nextImpulse();
    }
    takeChange();  // the first announcement into next_
}

int64_t SignalSource::nextImpulse() noexcept {
    const int64_t listed = listed_ < signal_.impulses.size() ? signal_.impulses[listed_] : never;
    const int64_t at = std::min(listed, periodic_);
    if (at == never) return never;
    // Every time at or before this one is done with, from either list.
    while (listed_ < signal_.impulses.size() && signal_.impulses[listed_] <= at) ++listed_;
    if (periodic_ <= at)
        periodic_ = signal_.impulseEvery > 0 && periodic_ <= never - signal_.impulseEvery
                        ? periodic_ + signal_.impulseEvery
                        : never;
    return at;
}

// In the order a run meets them; several may share a sample (joined by takeChange).
bool SignalSource::nextRaw(Change& out) noexcept {
    const size_t index = raw_++;
    switch (signal_.kind) {
        case Signal::Kind::constant: out = {0, false}; return index == 0;
        case Signal::Kind::sine:
        case Signal::Kind::noise: out = {0, true}; return index == 0;
        case Signal::Kind::file: {
            // A file that does not declare its length streams to the end of the run.
            const int64_t length = feed_->declaredLength();
            if (index == 0) out = {0, true};
            if (index == 1) out = {length, false};
            return index == 0 || (index == 1 && length >= 0);
        }
        case Signal::Kind::steps:
            if (index == 0) {
                out = {0, false};
                return true;
            }
            if (index - 1 >= signal_.steps.size()) return false;
            out = {signal_.steps[index - 1].first, false};
            return true;
        case Signal::Kind::impulse:
            if (index == 0 && impulse_ != 0) {
                out = {0, false};
                return true;
            }
            if (impulse_ == never) return false;
            if (!impulseEdge_) {
                impulseEdge_ = true;
                out = {impulse_, true};
                return true;
            }
            impulseEdge_ = false;
            out = {impulse_ + 1, false};
            impulse_ = nextImpulse();
            return true;
    }
    return false;
}

SignalSource::Change SignalSource::takeChange() noexcept {
    const Change taken = next_;
    Change raw{never, false};
    if (hasPeeked_) {
        raw = peeked_;
        hasPeeked_ = false;
    } else if (!nextRaw(raw)) {
        raw = {never, false};
    }
    // Past the run's end nothing is announced.
    next_ = raw.sample < duration_ ? raw : Change{never, false};
    if (next_.sample != never) {
        // The later state at one sample wins.
        for (Change more{never, false}; nextRaw(more);) {
            if (more.sample != next_.sample) {
                peeked_ = more;
                hasPeeked_ = true;
                break;
            }
            next_.streaming = more.streaming;
        }
    }
    return taken;
}

void SignalSource::anchorSine(int64_t start) noexcept {
    const double cycles = std::fmod(static_cast<double>(start) * signal_.frequency / sampleRate_ + signal_.phase, 1.0);
    sineRe_[0] = std::cos(2.0 * M_PI * cycles);
    sineIm_[0] = std::sin(2.0 * M_PI * cycles);
    for (size_t k = 1; k < lanes; ++k) {
        sineRe_[k] = sineRe_[k - 1] * stepRe_ - sineIm_[k - 1] * stepIm_;
        sineIm_[k] = sineRe_[k - 1] * stepIm_ + sineIm_[k - 1] * stepRe_;
    }
    sineAnchor_ = start;
}

void SignalSource::renderChanging(int64_t start, int32_t count, float* out) noexcept {
    const auto n = static_cast<size_t>(count);
    switch (signal_.kind) {
        case Signal::Kind::constant: std::fill(out, out + n, static_cast<float>(signal_.value)); break;
        case Signal::Kind::sine: {
            // Rotating phasors, one per lane of eight consecutive samples, so the multiplies
            // do not wait on each other. They carry on from block to block and are set again
            // from the absolute sample number every so often (and whenever a block does not
            // continue the last one), so that long runs do not drift; setting them costs a
            // sine, a cosine and a remainder, too much to pay every block.
            if (start != sineNext_ || start - sineAnchor_ >= sineReanchorSamples) anchorSine(start);
            const double value = signal_.value, amplitude = signal_.amplitude;
            const double stepRe = laneStepRe_, stepIm = laneStepIm_;
            // Local copies stay in registers across the loop; the members would be stored
            // and loaded again for every group of eight.
            double re[lanes], im[lanes];
            std::copy(sineRe_, sineRe_ + lanes, re);
            std::copy(sineIm_, sineIm_ + lanes, im);
            const auto group = [&](float* to) {
                for (size_t k = 0; k < lanes; ++k) {
                    to[k] = static_cast<float>(value + amplitude * im[k]);
                    const double nextRe = re[k] * stepRe - im[k] * stepIm;
                    im[k] = re[k] * stepIm + im[k] * stepRe;
                    re[k] = nextRe;
                }
            };
            size_t i = 0;
            for (; i + lanes <= n; i += lanes) group(out + i);
            if (i < n) {  // the last part of a block may be short
                float chunk[lanes];
                group(chunk);
                std::copy(chunk, chunk + (n - i), out + i);
            }
            std::copy(re, re + lanes, sineRe_);
            std::copy(im, im + lanes, sineIm_);
            // A count that is not a whole number of lane groups leaves the phasors past the
            // next block's start: the next block sets them again.
            sineNext_ = n % lanes == 0 ? start + count : -1;
            break;
        }
        case Signal::Kind::noise:
            for (size_t i = 0; i < n; ++i) {
                noiseState_ ^= noiseState_ << 13;
                noiseState_ ^= noiseState_ >> 17;
                noiseState_ ^= noiseState_ << 5;
                const double uniform = static_cast<double>(noiseState_) / 4294967295.0 * 2.0 - 1.0;
                out[i] = static_cast<float>(signal_.value + signal_.amplitude * uniform);
            }
            break;
        case Signal::Kind::impulse: {
            std::fill(out, out + n, static_cast<float>(signal_.value));
            const auto high = static_cast<float>(signal_.value + signal_.amplitude);
            const int64_t end = start + count;
            const auto first = std::lower_bound(signal_.impulses.begin(), signal_.impulses.end(), start);
            for (auto it = first; it != signal_.impulses.end() && *it < end; ++it) out[*it - start] = high;
            const int64_t from = signal_.impulseTrainFrom, every = signal_.impulseEvery;
            if (from >= 0 && from < end) {
                // The train's first time in the block, worked out rather than looked up.
                int64_t at = from;
                if (every > 0 && from < start) at = from + (start - from + every - 1) / every * every;
                for (; at < end; at += every) {
                    if (at >= start) out[at - start] = high;
                    if (every == 0) break;
                }
            }
            break;
        }
        case Signal::Kind::steps: {
            const int64_t end = start + count;
            int64_t at = start;
            while (at < end) {
                while (nextStep_ < signal_.steps.size() && signal_.steps[nextStep_].first <= at) {
                    level_ = signal_.steps[nextStep_++].second;
                    filled_ = false;
                }
                const int64_t until =
                    nextStep_ < signal_.steps.size() ? std::min(end, signal_.steps[nextStep_].first) : end;
                // A buffer that already holds the level throughout needs no rewriting.
                const bool whole = at == start && until == end;
                if (!(filled_ && whole))
                    std::fill(out + (at - start), out + (until - start), static_cast<float>(level_));
                filled_ = whole;
                at = until;
            }
            break;
        }
        case Signal::Kind::file: feed_->take(start, count, out); break;
    }
}

}  // namespace kvxhost::engine
