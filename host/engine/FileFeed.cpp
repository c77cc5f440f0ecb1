/*
 * Moves the samples of one file input from the resampled channel, through a power-of-two ring, to
 * the audio thread. fill() first reads past whatever take() went by unread, then reads and scales
 * until the ring is full, the run's duration is reached or the channel ends. It publishes written_
 * with release ordering after each chunk. Once the end or a failure is known it stores end_, and
 * every later fill() returns at once. take() reads below written_ and counts positions below end_
 * but not yet written as starved.
 */
#include "FileFeed.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Patch.h"
#include "ResampledChannel.h"

namespace kvxhost::engine {

namespace {

constexpr int64_t unknown = std::numeric_limits<int64_t>::max();
constexpr size_t readSamples = 4096;  // read and scaled at once

// Rounds up to a power of two so that mask_ can stand in for a modulo: for example, 5000 gives
// 8192.
size_t ringSize(size_t ahead) {
    size_t size = 1;
    while (size < ahead) size <<= 1;
    return size;
}

}  // namespace

FileFeed::FileFeed(const Signal& signal, double sampleRate, size_t aheadSamples, int64_t duration)
    : channel_(std::make_unique<media::ResampledChannel>(signal.file, signal.channel, sampleRate)),
      gain_(signal.amplitude), duration_(duration), ring_(ringSize(std::max<size_t>(aheadSamples, readSamples))),
      mask_(ring_.size() - 1), scratch_(readSamples), end_(unknown) {}

FileFeed::~FileFeed() = default;

int64_t FileFeed::declaredLength() const { return channel_->frames(); }

void FileFeed::fill() noexcept {
    if (end_.load(std::memory_order_relaxed) != unknown) return;
    int64_t written = written_.load(std::memory_order_relaxed);
    try {
        const int64_t taken = taken_.load(std::memory_order_acquire);
        // Samples the audio thread went past unread are read past, so the input keeps its time.
        while (written < taken) {
            // These samples are read into scratch_ and thrown away, only to keep the channel's
            // position equal to written.
            const auto n = static_cast<int64_t>(std::min<int64_t>(taken - written, readSamples));
            channel_->read(scratch_.data(), n);
            written += n;
        }
        const auto room = [&] { return static_cast<int64_t>(ring_.size()) - (written - taken); };
        while (room() > 0 && written < duration_ && !channel_->ended()) {
            // room() never goes past the ring's size, so writing never overwrites a sample take()
            // has not passed yet.
            const int64_t n = std::min({room(), static_cast<int64_t>(readSamples), duration_ - written});
            channel_->read(scratch_.data(), n);
            // When the channel ends during this read, only samples up to given() count as real
            // ones.
            const int64_t real = channel_->ended() ? std::min(n, channel_->given() - written) : n;
            for (int64_t i = 0; i < real; ++i) {
                const float sample = gain_ != 1.0 ? static_cast<float>(gain_ * scratch_[static_cast<size_t>(i)])
                                                  : scratch_[static_cast<size_t>(i)];
                ring_[static_cast<size_t>(written + i) & mask_] = sample;
            }
            written += real;
            written_.store(written, std::memory_order_release);
        }
        written_.store(written, std::memory_order_release);
        if (channel_->ended() || written >= duration_) end_.store(written, std::memory_order_release);
    } catch (const std::exception& e) {
        failure_ = e.what();
    } catch (...) {
        failure_ = "cannot read the file";
    }
    // end_ is frozen at written, so take() plays zeros past a failure without counting them as
    // starved.
    if (!failure_.empty()) {
        failedAt_ = written;
        written_.store(written, std::memory_order_release);
        end_.store(written, std::memory_order_release);
    }
}

void FileFeed::take(int64_t start, int32_t count, float* out) noexcept {
    // written_ before end_: a file that ended meanwhile has end_ at or past what was read,
    // so the samples between are counted as not read yet, which they were.
    const int64_t written = written_.load(std::memory_order_acquire);
    const int64_t end = end_.load(std::memory_order_acquire);
    // Positions behind taken_ were already handed out, so they are zeroed rather than read again:
    // for example, start 100, count 64 and taken_ 120 zero out[0..20) and read from 120.
    int64_t at = std::max(start, taken_.load(std::memory_order_relaxed));
    std::fill(out, out + (at - start < count ? at - start : count), 0.0f);
    int64_t starved = 0;
    for (int64_t s = at; s < start + count; ++s) {
        float sample = 0.0f;
        if (s < written)
            sample = ring_[static_cast<size_t>(s) & mask_];
        else if (s < end)
            ++starved;  // not read yet: silence, and said
        out[s - start] = sample;
    }
    at = start + count;
    if (starved > 0) starved_.fetch_add(starved, std::memory_order_relaxed);
    taken_.store(at, std::memory_order_release);
}

}  // namespace kvxhost::engine
