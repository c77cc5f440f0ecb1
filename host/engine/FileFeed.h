// FileFeed: the samples of one file input, read, decoded, resampled and scaled on the
// user-interface side ahead of the audio thread, which takes them from memory: the audio
// thread never reads a file, waits for one or allocates for one.
//
// Between the two sides is a ring of samples with one writer (fill) and one reader
// (take). A run fills it before each block, so the block always finds what it needs; a
// live host fills it at each of its turns, sized so that a turn that comes late (a GUI
// drawing slowly) does not leave the audio thread without samples. A sample the audio
// thread needs before it was read is played as 0 and counted (starved()); the reader then
// skips it, so the input keeps its time.
//
// A read error (a corrupt file) stops the reading: the input is silent from there, and
// failure() names the file and why, for the host to report (run fails with it, live says
// it and plays on). Nothing here throws once the file is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvxhost::media {
class ResampledChannel;
}

namespace kvxhost::engine {

struct Signal;

class FileFeed {
public:
    // Opens the file of a file signal for `sampleRate` (throws std::runtime_error naming
    // it). aheadSamples: how far ahead of the audio thread reading may go; duration: the
    // run's length, past which nothing is read.
    FileFeed(const Signal& signal, double sampleRate, size_t aheadSamples, int64_t duration);
    ~FileFeed();
    FileFeed(const FileFeed&) = delete;
    FileFeed& operator=(const FileFeed&) = delete;

    // The file's declared length at the run's rate, or -1 where it does not declare one.
    int64_t declaredLength() const;

    // [user-interface side] Reads until the ring is full or the file has ended.
    void fill() noexcept;
    // [user-interface side] Why reading stopped before the file's end ("<file>: ..."), and
    // the sample from which the input is silent for it; empty and -1 while all is well.
    const std::string& failure() const { return failure_; }
    int64_t failedAt() const { return failedAt_; }

    // [audio thread] Samples [start, start + count) into out, start never before the end of
    // the last call; zeros past the file's end.
    void take(int64_t start, int32_t count, float* out) noexcept;
    // [any thread] Samples the audio thread played as 0 because they had not been read yet.
    int64_t starved() const noexcept { return starved_.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<media::ResampledChannel> channel_;
    double gain_;
    int64_t duration_;
    std::vector<float> ring_;  // a power of two in size
    size_t mask_;
    std::vector<float> scratch_;
    // Positions in samples of the input: written by fill() up to written_, taken by take()
    // up to taken_; end_ is where the input's samples end (the file's end, or a failure),
    // INT64_MAX until known.
    std::atomic<int64_t> written_{0}, taken_{0}, end_;
    std::atomic<int64_t> starved_{0};
    std::string failure_;
    int64_t failedAt_ = -1;
};

}  // namespace kvxhost::engine
