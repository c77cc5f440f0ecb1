// Audio files: any format libsndfile reads as input, streamed; 32-bit float WAV (RF64
// past 4 GiB) as output, written here so that what was written whole is known exactly.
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
// write failed: its commit() throws. Samples are stored as given, never clipped.
//
// A WAV file's sizes are 32-bit: a file whose data passes 4 GiB is finished as RF64 (the
// same layout with 64-bit sizes, which libsndfile and most editors read), so a long
// capture goes on rather than failing. Room for the 64-bit sizes is kept from the start
// (a JUNK chunk), so the header is rewritten in place either way.
//
// A writer that must keep what it could write (a live session's capture or recording,
// which a full disk or a file-size limit cuts short) uses flush(), whole() and keep():
// after a failed write the frames already on disk can still become a whole file.
class WavWriter {
public:
    // mark: a text kept in the file's INFO chunk (the software that wrote it), by which a
    // later run recognises a file of its own kind (hasWavMark); empty for none.
    WavWriter(const std::string& path, int32_t channels, int32_t sampleRate, const std::string& mark = "");  // throws
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Throws std::runtime_error naming the file on a write error, and on every write after
    // one; the samples may be buffered, so an error may surface on a later write.
    void write(const float* interleaved, int64_t frames);
    // Writes out what is buffered and the header with the sizes so far, so that the file
    // (under its temporary name) is a whole WAV of whole() frames. Throws like write().
    void flush();
    int64_t frames() const { return frames_; }  // accepted by write()
    // Frames on disk in whole, whatever failed since: what keep() can keep.
    int64_t whole() const;
    // Why writing stopped, "" while it has not.
    const std::string& failure() const { return failure_; }

    void commit();  // throws; the file is whole or absent
    // The file written whole but not yet in place, for OutputFile::commitTogether. Throws,
    // also when a write failed.
    OutputFile& finish();
    // The file cut to its first `frames` frames (at most whole()), with a header that says
    // so, not yet in place; for a writer that keeps what it wrote before a write failed, or
    // cuts its file where others that belong with it stopped. Throws when even that cannot
    // be written.
    OutputFile& keep(int64_t frames);
    const std::string& path() const { return file_.path(); }
    const std::string& temporaryPath() const { return file_.temporaryPath(); }
    OutputFile& file() { return file_; }

    // From this many bytes of RIFF size on, the file is RF64 (tests lower it; the format's
    // own limit otherwise).
    void setRf64From(uint64_t riffBytes) { rf64From_ = riffBytes; }

private:
    void writeOut(const uint8_t* bytes, size_t size);  // sets failure_ instead of throwing
    void writeHeader(int64_t frames);                  // throws
    [[noreturn]] void fail() const;

    OutputFile file_;
    int32_t channels_;
    int32_t sampleRate_;
    std::string mark_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> buffer_;
    size_t buffered_ = 0;
    int64_t frames_ = 0;
    uint64_t onDisk_ = 0;  // bytes of the file written, header included
    uint64_t rf64From_;
    std::string failure_;
    bool finished_ = false;
};

// Whether the file is a WAV whose INFO chunk carries `mark` (see WavWriter); reads only
// the start of the file.
bool hasWavMark(RegularFile& file, const std::string& mark);

}  // namespace kvxhost::media
