// ResampledChannel: one channel of an audio file at another sample rate, read and
// resampled as it is consumed. However long the file and whatever rate its header
// claims, memory holds one chunk of the file and the resampler's state, and reading
// goes only as far as the samples asked for need.
//
// The resampler is libsoxr's band-limited one (high quality, linear phase, its delay
// compensated), so a tone above the new Nyquist frequency is filtered out, not folded
// back. At equal rates the samples pass through untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioFile.h"

namespace kvxhost::media {

// round(frames * toRate / fromRate): the length of `frames` frames at the new rate;
// -1 stays -1 (a length the file does not declare).
int64_t resampledLength(int64_t frames, double fromRate, double toRate);

class ResampledChannel {
public:
    // channel: from 0. Throws std::runtime_error naming the file when it cannot be read,
    // std::invalid_argument for a channel it does not have or a rate that is not a
    // positive finite number.
    ResampledChannel(const std::string& path, int32_t channel, double sampleRate);
    ~ResampledChannel();
    ResampledChannel(const ResampledChannel&) = delete;
    ResampledChannel& operator=(const ResampledChannel&) = delete;

    // resampledLength of the file's declared length: the samples read() gives before the
    // zeros that follow (fewer when the data ends early); -1 when the file does not
    // declare its length, and then read() gives what the data yields.
    int64_t frames() const { return frames_; }

    // The next `count` samples into `out`, zeros past the end. Throws std::runtime_error
    // on a read error.
    void read(float* out, int64_t count);

    // How many frames of the file have been read so far: how far ahead of the samples
    // given out reading has got.
    int64_t sourceFramesRead() const { return sourceFramesRead_; }
    // The samples read() gave before its zeros, and whether the data has ended there (at
    // the declared length, or sooner where the data stops).
    int64_t given() const { return given_; }
    bool ended() const { return ended_; }

private:
    void fillInput();
    int64_t passThrough(float* out, int64_t count);
    int64_t resample(float* out, int64_t count);

    static constexpr int64_t chunkFrames_ = 1024;
    AudioReader reader_;
    int32_t channel_;
    int64_t frames_;
    void* soxr_ = nullptr;          // soxr_t; null at equal rates
    std::vector<float> fileChunk_;  // chunkFrames_ frames, every channel of the file
    std::vector<float> input_;      // the chosen channel of the chunk
    size_t inputAt_ = 0;            // first sample of input_ not yet consumed
    size_t inputEnd_ = 0;
    bool inputEnded_ = false;
    bool flushed_ = false;
    int64_t given_ = 0;  // samples given out, zeros after the end not counted
    bool ended_ = false;
    int64_t sourceFramesRead_ = 0;
};

}  // namespace kvxhost::media
