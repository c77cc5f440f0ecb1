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

SignalSource::SignalSource(Signal signal, double sampleRate, int64_t duration)
    : signal_(std::move(signal)), sampleRate_(sampleRate), noiseState_(signal_.seed != 0 ? signal_.seed : 1) {
    const double step = 2.0 * M_PI * signal_.frequency / sampleRate_;
    stepRe_ = std::cos(step);
    stepIm_ = std::sin(step);
    laneStepRe_ = std::cos(step * lanes);
    laneStepIm_ = std::sin(step * lanes);
    auto announce = [this, duration](int64_t at, bool streaming) {
        if (at >= duration) return;
        if (!changes_.empty() && changes_.back().sample == at) {
            changes_.back().streaming = streaming;  // the later state at one sample wins
        } else {
            changes_.push_back({at, streaming});
        }
    };
    switch (signal_.kind) {
        case Signal::Kind::constant: announce(0, false); break;
        case Signal::Kind::sine:
        case Signal::Kind::noise: announce(0, true); break;
        case Signal::Kind::file:
            file_ = std::make_unique<media::ResampledChannel>(signal_.file, signal_.channel, sampleRate_);
            announce(0, true);
            // A file that does not declare its length streams to the end of the run.
            if (file_->frames() >= 0) announce(file_->frames(), false);
            break;
        case Signal::Kind::steps:
            announce(0, false);
            for (const auto& [at, level] : signal_.steps) announce(at, false);
            break;
        case Signal::Kind::impulse:
            if (signal_.impulses.empty() || signal_.impulses.front() > 0) announce(0, false);
            for (int64_t at : signal_.impulses) {
                announce(at, true);
                announce(at + 1, false);
            }
            break;
    }
}

void SignalSource::anchorSine(int64_t start) {
    const double cycles = std::fmod(static_cast<double>(start) * signal_.frequency / sampleRate_ + signal_.phase, 1.0);
    sineRe_[0] = std::cos(2.0 * M_PI * cycles);
    sineIm_[0] = std::sin(2.0 * M_PI * cycles);
    for (size_t k = 1; k < lanes; ++k) {
        sineRe_[k] = sineRe_[k - 1] * stepRe_ - sineIm_[k - 1] * stepIm_;
        sineIm_[k] = sineRe_[k - 1] * stepIm_ + sineIm_[k - 1] * stepRe_;
    }
    sineAnchor_ = start;
}

void SignalSource::renderChanging(int64_t start, int32_t count, float* out) {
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
            const auto first = std::lower_bound(signal_.impulses.begin(), signal_.impulses.end(), start);
            for (auto it = first; it != signal_.impulses.end() && *it < start + count; ++it)
                out[*it - start] = static_cast<float>(signal_.value + signal_.amplitude);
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
        case Signal::Kind::file:
            // A block skipped is read past, so the file stays in step with the run.
            while (fileAt_ < start) {
                const int64_t skip = std::min<int64_t>(start - fileAt_, count);
                file_->read(out, skip);
                fileAt_ += skip;
            }
            file_->read(out, count);
            fileAt_ += count;
            if (signal_.amplitude != 1.0) {
                for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(signal_.amplitude * out[i]);
            }
            break;
    }
}

}  // namespace kvxhost::engine
