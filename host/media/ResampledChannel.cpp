/*
 * Delivers one channel of an audio file as a mono float stream at a requested sample rate. When
 * the file's rate differs it goes through soxr; otherwise samples are copied as they are. The
 * constructor checks the rate and channel, works out the expected length and sizes the buffers.
 * read() then pulls from passThrough or resample, both of which refill input_ from the file one
 * chunk at a time through fillInput. Output stops at the expected length when one is known, and
 * silence fills whatever is missing, so each read writes max(count, 0) samples.
 */
#include "ResampledChannel.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvxhost::media {

namespace {

soxr_t handle(void* soxr) { return static_cast<soxr_t>(soxr); }

}  // namespace

// A negative frame count means the length is not known and stays -1. Otherwise the length is
// scaled by the rate ratio and rounded: 44100 frames from 44100 Hz to 48000 Hz gives 48000.
int64_t resampledLength(int64_t frames, double fromRate, double toRate) {
    if (frames < 0) return -1;
    if (fromRate == toRate) return frames;
    return std::llround(static_cast<double>(frames) * toRate / fromRate);
}

ResampledChannel::ResampledChannel(const std::string& path, int32_t channel, double sampleRate)
    : reader_(path), channel_(channel) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
        throw std::invalid_argument(path + ": cannot resample to a sample rate of " + std::to_string(sampleRate));
    }
    if (channel < 0 || channel >= reader_.channels()) {
        throw std::invalid_argument(path + ": no channel " + std::to_string(channel) +
                                    " (counting from 0) in a file of " + std::to_string(reader_.channels()));
    }
    // frames_ is -1 when the file declares no length, and read() then runs until the input is
    // exhausted.
    frames_ = resampledLength(reader_.declaredFrames(), reader_.sampleRate(), sampleRate);
    fileChunk_.resize(static_cast<size_t>(chunkFrames_) * static_cast<size_t>(reader_.channels()));
    input_.resize(static_cast<size_t>(chunkFrames_));
    // soxr_ stays null at equal rates, which sends read() to passThrough.
    if (reader_.sampleRate() != sampleRate) {
        soxr_error_t error = nullptr;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_ = soxr_create(reader_.sampleRate(), sampleRate, 1, &error, nullptr, &quality, nullptr);
        if (soxr_ == nullptr) {
            throw std::runtime_error(path + ": cannot resample from " + std::to_string(reader_.sampleRate()) +
                                     " Hz to " + std::to_string(sampleRate) + " Hz (" + soxr_strerror(error) + ")");
        }
    }
}

ResampledChannel::~ResampledChannel() {
    if (soxr_ != nullptr) soxr_delete(handle(soxr_));
}

void ResampledChannel::read(float* out, int64_t count) {
    int64_t wanted = std::max<int64_t>(count, 0);
    // Caps the request at what remains of the expected length, so output past frames_ is never
    // taken from the resampler.
    if (frames_ >= 0) wanted = std::min(wanted, frames_ - given_);
    int64_t done = 0;
    if (wanted > 0) done = soxr_ == nullptr ? passThrough(out, wanted) : resample(out, wanted);
    given_ += done;
    // A short result means the input ran out or the resampler was drained. That, or reaching
    // frames_, marks the end, and the rest of out is zeroed.
    if (done < wanted || (frames_ >= 0 && given_ >= frames_)) ended_ = true;
    std::fill(out + done, out + std::max<int64_t>(count, 0), 0.0f);
}

void ResampledChannel::fillInput() {
    const int64_t got = reader_.read(fileChunk_.data(), chunkFrames_);
    sourceFramesRead_ += got;
    const auto channels = static_cast<size_t>(reader_.channels());
    // Picks the wanted channel out of interleaved frames: frame i's sample for channel c sits at i
    // * channels + c.
    for (size_t i = 0; i < static_cast<size_t>(got); ++i)
        input_[i] = fileChunk_[i * channels + static_cast<size_t>(channel_)];
    inputAt_ = 0;
    inputEnd_ = static_cast<size_t>(got);
    // A read of zero frames is taken as the end of the file.
    inputEnded_ = got == 0;
}

int64_t ResampledChannel::passThrough(float* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (inputAt_ == inputEnd_) {
            if (inputEnded_) break;
            fillInput();
            continue;
        }
        const auto n = std::min(static_cast<size_t>(count - done), inputEnd_ - inputAt_);
        std::copy(input_.begin() + static_cast<ptrdiff_t>(inputAt_),
                  input_.begin() + static_cast<ptrdiff_t>(inputAt_ + n), out + done);
        inputAt_ += n;
        done += static_cast<int64_t>(n);
    }
    return done;
}

int64_t ResampledChannel::resample(float* out, int64_t count) {
    int64_t done = 0;
    while (done < count && !flushed_) {
        if (inputAt_ == inputEnd_ && !inputEnded_) fillInput();
        const bool ending = inputAt_ == inputEnd_;  // then no input is left: soxr gives out what it holds
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t error =
            soxr_process(handle(soxr_), ending ? nullptr : input_.data() + inputAt_, inputEnd_ - inputAt_, &used,
                         out + done, static_cast<size_t>(count - done), &made);
        if (error != nullptr) throw std::runtime_error(reader_.path() + ": cannot resample (" + error + ")");
        inputAt_ += used;
        done += static_cast<int64_t>(made);
        // Once draining yields nothing more, the stream is over, and later calls return 0 at once.
        if (ending && made == 0) flushed_ = true;
        // With input left but nothing consumed or produced, the loop would never end, so this is
        // raised as an error.
        if (!ending && used == 0 && made == 0) {
            throw std::runtime_error(reader_.path() + ": the resampler takes no input and gives no output");
        }
    }
    return done;
}

}  // namespace kvxhost::media
