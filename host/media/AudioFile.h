// Audio files through libsndfile: any format it reads as input, streamed; 32-bit float
// WAV as output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "RegularFile.h"

namespace kvxhost::media {

struct AudioData {
    double sampleRate = 0;
    int32_t channels = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // interleaved, frames * channels

    float at(int64_t frame, int32_t channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// Reads an audio file (WAV, FLAC, AIFF, ... whatever libsndfile reads) from the start, a
// few frames at a time, so that only what is used is read. The path must name a regular
// file (see RegularFile). Every member that reads throws std::runtime_error naming the
// file and what failed.
class AudioReader {
public:
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return file_.path(); }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t channels() const { return channels_; }
    // The length the file declares, or -1 where the format does not tell it. The data
    // may still end sooner (a truncated file); it is never read past this length.
    int64_t declaredFrames() const { return declaredFrames_; }

    // Up to `frames` frames into `interleaved` (frames * channels() floats); returns how
    // many were read, fewer only at the end of the data.
    int64_t read(float* interleaved, int64_t frames);

private:
    RegularFile file_;
    void* sndfile_ = nullptr;  // SNDFILE*
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    int64_t declaredFrames_ = -1;
    int64_t framesRead_ = 0;
};

// A whole file at once, for files known to be small. Throws like AudioReader.
AudioData readAudioFile(const std::string& path);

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
    // The file written whole but not yet in place, for OutputFile::commitTogether. Throws.
    OutputFile& finish();
    const std::string& path() const { return file_.path(); }

private:
    OutputFile file_;
    void* sndfile_ = nullptr;  // SNDFILE*
    int32_t channels_;
    int64_t framesWritten_ = 0;
    bool failed_ = false;
};

}  // namespace kvxhost::media
