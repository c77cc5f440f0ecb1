// Audio files through libsndfile: any format it reads as input, 32-bit float WAV as output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OutputFile.h"

namespace kvxhost::media {

struct AudioData {
    double sampleRate = 0;
    int32_t channels = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // interleaved, frames * channels

    float at(int64_t frame, int32_t channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// Reads a whole file (WAV, FLAC, AIFF, ... whatever libsndfile reads).
// Throws std::runtime_error naming the file and what failed.
AudioData readAudioFile(const std::string& path);

// The same audio at another sample rate (linear interpolation; returns a copy when equal).
// Linear interpolation has no anti-aliasing filter: good enough for test inputs, not for
// listening. The result has round(frames * new rate / old rate) frames; frame i takes the
// source at i * old rate / new rate, the last source frame held past the end.
// Throws std::invalid_argument when either rate is not a positive finite number.
AudioData resample(const AudioData& audio, double sampleRate);

// Writes 32-bit float WAV into a temporary file beside `path`; commit() puts it in
// place. A writer destroyed without commit() leaves nothing behind, and so does one whose
// write failed: its commit() throws. Samples are stored as given, never clipped. A WAV
// file's sizes are 32-bit, so a write that would take the data past 4 GiB throws instead
// of producing a file whose header lies.
class WavWriter {
public:
    WavWriter(const std::string& path, int32_t channels, int32_t sampleRate);  // throws
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void write(const float* interleaved, int64_t frames);  // throws on a write error
    void commit();                                         // throws; the file is whole or absent
    const std::string& path() const { return file_.path(); }

private:
    OutputFile file_;
    void* sndfile_ = nullptr;  // SNDFILE*
    int32_t channels_;
    int64_t framesWritten_ = 0;
    bool failed_ = false;
};

}  // namespace kvxhost::media
