#include "AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <stdexcept>

namespace kvxhost::media {

namespace {

SNDFILE* handle(void* sndfile) { return static_cast<SNDFILE*>(sndfile); }

// Room for the RIFF, fmt, fact and PEAK chunks below the 32-bit size limit.
constexpr int64_t maxWavDataBytes = 0xFFFFFFFFLL - 4096;

}  // namespace

AudioReader::AudioReader(const std::string& path) : file_(path, "audio file") {
    SF_INFO info{};
    sndfile_ = sf_open_fd(file_.descriptor(), SFM_READ, &info, SF_FALSE);
    if (sndfile_ == nullptr) {
        throw std::runtime_error(path + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(handle(sndfile_));
        throw std::runtime_error(path + ": the audio file declares " + std::to_string(info.channels) + " channels at " +
                                 std::to_string(info.samplerate) + " Hz");
    }
    sampleRate_ = info.samplerate;
    channels_ = info.channels;
    // libsndfile says SF_COUNT_MAX, or 0 with data present, when it cannot tell.
    declaredFrames_ = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
}

AudioReader::~AudioReader() { sf_close(handle(sndfile_)); }

int64_t AudioReader::read(float* interleaved, int64_t frames) {
    if (declaredFrames_ >= 0) frames = std::min(frames, declaredFrames_ - framesRead_);
    if (frames <= 0) return 0;
    const sf_count_t got = sf_readf_float(handle(sndfile_), interleaved, frames);
    if (sf_error(handle(sndfile_)) != SF_ERR_NO_ERROR) {
        throw std::runtime_error(path() + ": cannot read the audio data (" + sf_strerror(handle(sndfile_)) + ")");
    }
    const int64_t read = got > 0 ? got : 0;
    framesRead_ += read;
    return read;
}

AudioData readAudioFile(const std::string& path) {
    AudioReader reader(path);
    AudioData audio;
    audio.sampleRate = reader.sampleRate();
    audio.channels = reader.channels();
    const auto channels = static_cast<size_t>(reader.channels());
    const int64_t chunkFrames = 65536;
    for (;;) {
        const size_t at = audio.samples.size();
        audio.samples.resize(at + static_cast<size_t>(chunkFrames) * channels);
        const int64_t got = reader.read(audio.samples.data() + at, chunkFrames);
        audio.samples.resize(at + static_cast<size_t>(got) * channels);
        if (got == 0) break;
    }
    audio.samples.shrink_to_fit();
    audio.frames = static_cast<int64_t>(audio.samples.size() / channels);
    return audio;
}

WavWriter::WavWriter(const std::string& path, int32_t channels, int32_t sampleRate) : file_(path), channels_(channels) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (channels <= 0 || sampleRate <= 0 || !sf_format_check(&info)) {
        throw std::runtime_error(path + ": cannot write a WAV file of " + std::to_string(channels) + " channels at " +
                                 std::to_string(sampleRate) + " Hz");
    }
    // The descriptor stays OutputFile's: it syncs and closes it on commit.
    sndfile_ = sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr) {
        throw std::runtime_error(path + ": cannot start the WAV file (" + sf_strerror(nullptr) + ")");
    }
}

WavWriter::~WavWriter() {
    if (sndfile_ != nullptr) sf_close(handle(sndfile_));
}

void WavWriter::write(const float* interleaved, int64_t frames) {
    if (frames < 0 || (frames > 0 && interleaved == nullptr)) {
        throw std::invalid_argument(path() + ": write of " + std::to_string(frames) + " frames from " +
                                    (interleaved == nullptr ? "no buffer" : "a buffer"));
    }
    if (sndfile_ == nullptr) throw std::logic_error(path() + ": write after commit");
    if (failed_) throw std::runtime_error(path() + ": cannot write: an earlier write failed");
    if (frames == 0) return;
    const int64_t bytesPerFrame = int64_t{4} * channels_;
    if (frames > maxWavDataBytes / bytesPerFrame - framesWritten_) {
        failed_ = true;
        throw std::runtime_error(path() + ": a WAV file holds at most 4 GiB of samples (" +
                                 std::to_string(maxWavDataBytes / bytesPerFrame) + " frames of " +
                                 std::to_string(channels_) + " channels)");
    }
    const sf_count_t written = sf_writef_float(handle(sndfile_), interleaved, frames);
    if (written > 0) framesWritten_ += written;
    if (written != frames) {
        failed_ = true;
        throw std::runtime_error(path() + ": cannot write the audio data (" + sf_strerror(handle(sndfile_)) + ")");
    }
}

OutputFile& WavWriter::finish() {
    if (failed_) throw std::runtime_error(path() + ": cannot commit: an earlier write failed");
    if (sndfile_ != nullptr) {
        // Closing writes the final header sizes; only then is the file whole.
        const int closed = sf_close(handle(sndfile_));
        sndfile_ = nullptr;
        if (closed != 0) {
            failed_ = true;
            throw std::runtime_error(path() + ": cannot finish the WAV file (" + sf_error_number(closed) + ")");
        }
    }
    file_.finish();
    return file_;
}

void WavWriter::commit() { finish().commit(); }

}  // namespace kvxhost::media
