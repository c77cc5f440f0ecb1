#include "AudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kvxhost::media {

namespace {

SNDFILE* handle(void* sndfile) { return static_cast<SNDFILE*>(sndfile); }

// Room for the RIFF, fmt, fact and PEAK chunks below the 32-bit size limit.
constexpr int64_t maxWavDataBytes = 0xFFFFFFFFLL - 4096;

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace

AudioData readAudioFile(const std::string& path) {
    // Opened here rather than by libsndfile so that "not found" and "not audio" read apart.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        throw std::runtime_error(path + ": cannot open the audio file: " + std::strerror(error));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw std::runtime_error(path + ": expected an audio file, found a folder");
    }
    SF_INFO info{};
    SNDFILE* sound = sf_open_fd(file.get(), SFM_READ, &info, SF_FALSE);
    if (sound == nullptr) {
        throw std::runtime_error(path + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")");
    }
    struct Closer {
        SNDFILE* sound;
        ~Closer() { sf_close(sound); }
    } closer{sound};
    if (info.channels <= 0 || info.samplerate <= 0) {
        throw std::runtime_error(path + ": the audio file declares " + std::to_string(info.channels) + " channels at " +
                                 std::to_string(info.samplerate) + " Hz");
    }

    AudioData audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    // The declared length only sizes the buffer: some formats do not know it exactly.
    const sf_count_t chunkFrames = 65536;
    const size_t channels = static_cast<size_t>(info.channels);
    if (info.frames > 0 && info.frames < (int64_t{1} << 40) / info.channels) {
        audio.samples.reserve(static_cast<size_t>(info.frames) * channels);
    }
    for (;;) {
        const size_t at = audio.samples.size();
        audio.samples.resize(at + static_cast<size_t>(chunkFrames) * channels);
        const sf_count_t got = sf_readf_float(sound, audio.samples.data() + at, chunkFrames);
        audio.samples.resize(at + static_cast<size_t>(got > 0 ? got : 0) * channels);
        if (got <= 0) break;
    }
    if (sf_error(sound) != SF_ERR_NO_ERROR) {
        throw std::runtime_error(path + ": cannot read the audio data (" + sf_strerror(sound) + ")");
    }
    audio.samples.shrink_to_fit();
    audio.frames = static_cast<int64_t>(audio.samples.size() / channels);
    return audio;
}

AudioData resample(const AudioData& audio, double sampleRate) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
        throw std::invalid_argument("resample: the target sample rate must be positive, not " + std::to_string(sampleRate));
    }
    if (!(audio.sampleRate > 0) || !std::isfinite(audio.sampleRate)) {
        throw std::invalid_argument("resample: the audio's sample rate must be positive, not " +
                                    std::to_string(audio.sampleRate));
    }
    if (sampleRate == audio.sampleRate) return audio;

    AudioData out;
    out.sampleRate = sampleRate;
    out.channels = audio.channels;
    const double step = audio.sampleRate / sampleRate;
    out.frames = audio.frames > 0 ? std::llround(static_cast<double>(audio.frames) / step) : 0;
    const size_t channels = static_cast<size_t>(audio.channels);
    out.samples.resize(static_cast<size_t>(out.frames) * channels);
    const int64_t last = audio.frames - 1;
    for (int64_t i = 0; i < out.frames; ++i) {
        const double position = static_cast<double>(i) * step;
        const int64_t left = std::min(static_cast<int64_t>(position), last);
        const int64_t right = std::min(left + 1, last);
        const double fraction = std::min(position - static_cast<double>(left), 1.0);
        for (int32_t c = 0; c < audio.channels; ++c) {
            const double a = audio.at(left, c);
            const double b = audio.at(right, c);
            out.samples[static_cast<size_t>(i) * channels + static_cast<size_t>(c)] =
                static_cast<float>(a + (b - a) * fraction);
        }
    }
    return out;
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

void WavWriter::commit() {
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
    file_.commit();
}

}  // namespace kvxhost::media
