/*
 * Reads audio through libsndfile and writes 32-bit float WAV with its own header code. AudioReader
 * opens libsndfile on the descriptor of a RegularFile and caps every read at the length the file
 * declares; readAudioFile collects a whole file in chunks through it. WavWriter builds a
 * fixed-size header once, seeks past it, and appends samples through a 256 KiB buffer. flush(),
 * finish() and keep() later rewrite that header in place with pwrite. A failed append is stored in
 * failure_ and thrown on the next call. hasWavMark parses only the start of a file to find the
 * writer's INFO mark.
 */
#include "AudioFile.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvxhost::media {

namespace {

// The header stores the handle as void*; this restores its type for each libsndfile call.
SNDFILE* handle(void* sndfile) { return static_cast<SNDFILE*>(sndfile); }

}  // namespace

AudioReader::AudioReader(const std::string& path) : file_(path, "audio file") {
    SF_INFO info{};
    // With SF_FALSE, sf_close leaves the descriptor open, so file_ stays its only owner.
    sndfile_ = sf_open_fd(file_.descriptor(), SFM_READ, &info, SF_FALSE);
    if (sndfile_ == nullptr) {
        // With no handle yet, sf_strerror(nullptr) reports why the open failed.
        throw std::runtime_error(path + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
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
    // With a known length the request is clamped: declared 100, 90 read, 64 asked gives 10. At or
    // past the end this is 0 or less, and libsndfile is not called. An unknown length (-1) is not
    // clamped.
    if (declaredFrames_ >= 0) frames = std::min(frames, declaredFrames_ - framesRead_);
    if (frames <= 0) return 0;
    const sf_count_t got = sf_readf_float(handle(sndfile_), interleaved, frames);
    // A short count alone cannot tell the end of the data from a failure, so the handle's error
    // state decides.
    if (sf_error(handle(sndfile_)) != SF_ERR_NO_ERROR) {
        throw std::runtime_error(path() + ": cannot read the audio data (" + sf_strerror(handle(sndfile_)) + ")");
    }
    const int64_t read = got > 0 ? got : 0;
    framesRead_ += read;
    return read;
}

// Grows the vector by 65536 frames, reads into the new tail, then shrinks it to what came. For
// stereo and 100000 frames, the first pass keeps 131072 floats and the second keeps 200000. The
// third gets 0 and stops, giving frames = 200000 / 2.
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
    // Drops the spare capacity left by the last oversized resize.
    audio.samples.shrink_to_fit();
    // channels is at least 1, as the reader's constructor refuses anything else.
    audio.frames = static_cast<int64_t>(audio.samples.size() / channels);
    return audio;
}

namespace {

// These helpers store values little-endian, the byte order of every RIFF/WAV field.
void put16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* at, uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
void put64(uint8_t* at, uint64_t v) {
    for (int k = 0; k < 8; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
uint32_t get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}
// Copies exactly four bytes, without the string's terminating zero.
void putTag(uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

// The header's parts, in order: RIFF (or RF64) WAVE, a JUNK chunk the size of ds64 that
// becomes ds64 in an RF64 file, fmt (IEEE float, 32 bits), fact, the INFO list with the
// mark, and the data chunk's own header.
constexpr size_t ds64At = 12, fmtAt = 48, factAt = 74, infoAt = 86;
// Written into 32-bit size fields that RF64 moves to ds64. As the default rf64From_, it switches
// to RF64 once the RIFF size no longer fits below it.
constexpr uint32_t unknownSize = 0xFFFFFFFF;
constexpr size_t bufferBytes = 256 * 1024;

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

WavWriter::WavWriter(const std::string& path, int32_t channels, int32_t sampleRate, const std::string& mark)
    : file_(path), channels_(channels), sampleRate_(sampleRate), mark_(mark), rf64From_(unknownSize) {
    if (channels <= 0 || channels > 1024 || sampleRate <= 0) {
        throw std::runtime_error(path + ": cannot write a WAV file of " + std::to_string(channels) + " channels at " +
                                 std::to_string(sampleRate) + " Hz");
    }
    // The offsets follow from chunk sizes: ds64At 12 plus JUNK's 8 + 28 gives 48, plus fmt's 8 +
    // 18 gives 74, plus fact's 8 + 4 gives 86. For mark "ab", text is 3 and padded to 4. The LIST
    // chunk then takes 8 + 4 + 8 + 4 = 24 bytes, and the header 86 + 24 + 8 = 118.
    const size_t text = mark_.empty() ? 0 : mark_.size() + 1;  // with its terminating zero
    const size_t textPadded = text + (text & 1);
    const size_t info = mark_.empty() ? 0 : 8 + 4 + 8 + textPadded;
    // The header starts zeroed, so the mark's terminating zero and its pad byte need no writing.
    header_.assign(infoAt + info + 8, 0);
    uint8_t* h = header_.data();
    putTag(h + ds64At, "JUNK");
    // 28 bytes is a ds64 payload: RIFF size, data size and frame count of 8 bytes each, then a
    // 4-byte table length left zero.
    put32(h + ds64At + 4, 28);
    putTag(h + fmtAt, "fmt ");
    put32(h + fmtAt + 4, 18);
    put16(h + fmtAt + 8, 3);  // WAVE_FORMAT_IEEE_FLOAT
    put16(h + fmtAt + 10, static_cast<uint32_t>(channels));
    put32(h + fmtAt + 12, static_cast<uint32_t>(sampleRate));
    // For 2 channels at 48000 Hz: 384000 bytes per second, and a block of 8 bytes per frame.
    put32(h + fmtAt + 16, static_cast<uint32_t>(sampleRate) * 4u * static_cast<uint32_t>(channels));
    put16(h + fmtAt + 20, 4u * static_cast<uint32_t>(channels));
    put16(h + fmtAt + 22, 32);
    putTag(h + factAt, "fact");
    put32(h + factAt + 4, 4);
    if (!mark_.empty()) {
        putTag(h + infoAt, "LIST");
        // The LIST size counts "INFO", the ISFT item header and the padded text. ISFT's own size
        // below is the unpadded length.
        put32(h + infoAt + 4, static_cast<uint32_t>(4 + 8 + textPadded));
        putTag(h + infoAt + 8, "INFO");
        putTag(h + infoAt + 12, "ISFT");
        put32(h + infoAt + 16, static_cast<uint32_t>(text));
        std::memcpy(h + infoAt + 20, mark_.data(), mark_.size());
    }
    putTag(h + header_.size() - 8, "data");
    buffer_.resize(bufferBytes);
    writeHeader(0);
    if (!failure_.empty()) fail();
    // pwrite in writeHeader does not move the file offset, so the seek places the plain write()
    // appends right after the header.
    onDisk_ = header_.size();
    if (::lseek(file_.descriptor(), static_cast<off_t>(onDisk_), SEEK_SET) < 0)
        throw std::runtime_error(path + ": cannot start the WAV file: " + errorText(errno));
}

WavWriter::~WavWriter() = default;

void WavWriter::fail() const { throw std::runtime_error(failure_); }

// Retries on EINTR and after partial writes. It records the first failure and stops without
// throwing. onDisk_ grows only by bytes that actually reached the file, which is what whole()
// counts on.
void WavWriter::writeOut(const uint8_t* bytes, size_t size) {
    while (size > 0 && failure_.empty()) {
        const ssize_t n = ::write(file_.descriptor(), bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = path() + ": cannot write the audio data: " + (n < 0 ? errorText(errno) : "nothing written");
            break;
        }
        onDisk_ += static_cast<uint64_t>(n);
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// Only a full buffer is written out. frames_ counts frames once copied, so it can run ahead of the
// disk until flush().
void WavWriter::write(const float* interleaved, int64_t frames) {
    if (frames < 0 || (frames > 0 && interleaved == nullptr)) {
        throw std::invalid_argument(path() + ": write of " + std::to_string(frames) + " frames from " +
                                    (interleaved == nullptr ? "no buffer" : "a buffer"));
    }
    if (finished_) throw std::logic_error(path() + ": write after commit");
    if (!failure_.empty()) fail();
    const auto* bytes = reinterpret_cast<const uint8_t*>(interleaved);
    size_t left = static_cast<size_t>(frames) * static_cast<size_t>(channels_) * sizeof(float);
    while (left > 0) {
        const size_t n = std::min(left, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, n);
        buffered_ += n;
        bytes += n;
        left -= n;
        if (buffered_ == buffer_.size()) {
            writeOut(buffer_.data(), buffered_);
            buffered_ = 0;
            if (!failure_.empty()) fail();
        }
    }
    frames_ += frames;
}

// Integer division drops a partial last frame. With 2 channels and no mark (header 94), onDisk_ =
// 114 gives 20 / 8 = 2 frames.
int64_t WavWriter::whole() const {
    const uint64_t data = onDisk_ > header_.size() ? onDisk_ - header_.size() : 0;
    return static_cast<int64_t>(data / (4u * static_cast<uint64_t>(channels_)));
}

// The header for a file of `frames` frames, written over the start of the file (which
// then already holds it, so an RF64 upgrade or a file-size limit never needs more room).
void WavWriter::writeHeader(int64_t frames) {
    // RF64 is chosen when riff reaches rf64From_. Its 32-bit RIFF and data sizes become
    // 0xFFFFFFFF, and the true sizes go into ds64.
    const uint64_t data = static_cast<uint64_t>(frames) * 4u * static_cast<uint64_t>(channels_);
    const uint64_t riff = header_.size() - 8 + data;
    uint8_t* h = header_.data();
    const bool rf64 = riff >= rf64From_;
    putTag(h, rf64 ? "RF64" : "RIFF");
    put32(h + 4, rf64 ? unknownSize : static_cast<uint32_t>(riff));
    putTag(h + 8, "WAVE");
    if (rf64) {
        putTag(h + ds64At, "ds64");
        put64(h + ds64At + 8, riff);
        put64(h + ds64At + 16, data);
        put64(h + ds64At + 24, static_cast<uint64_t>(frames));
    } else {
        putTag(h + ds64At, "JUNK");
        // Clears ds64 values a previous RF64 header may have left, since header_ is reused when
        // keep() shrinks the file.
        std::memset(h + ds64At + 8, 0, 28);
    }
    put32(h + factAt + 8, frames > unknownSize ? unknownSize : static_cast<uint32_t>(frames));
    put32(h + header_.size() - 4, rf64 ? unknownSize : static_cast<uint32_t>(data));
    // Always rewrites the whole header at offset 0. Its length never changes, so the data's
    // position stays fixed.
    for (size_t done = 0; done < header_.size();) {
        const ssize_t n = ::pwrite(file_.descriptor(), h + done, header_.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? errorText(errno) : "nothing written";
            if (failure_.empty()) failure_ = path() + ": cannot write the WAV header: " + why;
            throw std::runtime_error(path() + ": cannot write the WAV header: " + why);
        }
        done += static_cast<size_t>(n);
    }
}

// Throws a stored failure before writing anything, so a broken file is never given a valid-looking
// header.
void WavWriter::flush() {
    if (finished_) return;
    if (!failure_.empty()) fail();
    writeOut(buffer_.data(), buffered_);
    buffered_ = 0;
    if (!failure_.empty()) fail();
    writeHeader(frames_);
}

OutputFile& WavWriter::finish() {
    if (!finished_) {
        if (!failure_.empty()) throw std::runtime_error(failure_ + "; the file is not kept");
        flush();
        finished_ = true;
    }
    file_.finish();
    return file_;
}

// Writes out the buffer only if nothing has failed. Whatever that write cannot place stays out of
// whole(). Asking 10 frames with 7 whole keeps 7, and a negative request keeps 0. The file is
// truncated to header plus kept frames, and the header then says so.
OutputFile& WavWriter::keep(int64_t frames) {
    if (!finished_) {
        if (failure_.empty()) {
            writeOut(buffer_.data(), buffered_);  // what it cannot write, it cannot keep
            buffered_ = 0;
        }
        const int64_t kept = std::max<int64_t>(0, std::min(frames, whole()));
        const uint64_t size = header_.size() + static_cast<uint64_t>(kept) * 4u * static_cast<uint64_t>(channels_);
        if (::ftruncate(file_.descriptor(), static_cast<off_t>(size)) != 0)
            throw std::runtime_error(path() + ": cannot cut the file to what was written whole: " + errorText(errno));
        writeHeader(kept);
        finished_ = true;
    }
    file_.finish();
    return file_;
}

void WavWriter::commit() { finish().commit(); }

// Reads up to 512 bytes from offset 0, retrying on EINTR. Chunk sizes are padded to even, and the
// walk stops at "data". The first ISFT item inside a LIST INFO decides. Mark "abc" matches only an
// item of size 4 holding 'a','b','c' and a zero.
bool hasWavMark(RegularFile& file, const std::string& mark) {
    uint8_t start[512];
    ssize_t got = 0;
    for (;;) {
        got = ::pread(file.descriptor(), start, sizeof start, 0);
        if (got >= 0 || errno != EINTR) break;
    }
    if (got < 12 || (std::memcmp(start, "RIFF", 4) != 0 && std::memcmp(start, "RF64", 4) != 0) ||
        std::memcmp(start + 8, "WAVE", 4) != 0)
        return false;
    // The chunks before the data, as far as the start of the file holds them.
    for (size_t at = 12; at + 8 <= static_cast<size_t>(got);) {
        const uint32_t size = get32(start + at + 4);
        if (std::memcmp(start + at, "data", 4) == 0) break;
        if (std::memcmp(start + at, "LIST", 4) == 0 && at + 12 <= static_cast<size_t>(got) &&
            std::memcmp(start + at + 8, "INFO", 4) == 0) {
            // Items are walked only within the list's extent, clipped to the bytes actually read.
            for (size_t item = at + 12; item + 8 <= std::min<size_t>(static_cast<size_t>(got), at + 8 + size);) {
                const uint32_t length = get32(start + item + 4);
                if (std::memcmp(start + item, "ISFT", 4) == 0 && item + 8 + length <= static_cast<size_t>(got))
                    return length == mark.size() + 1 && std::memcmp(start + item + 8, mark.data(), mark.size()) == 0 &&
                           start[item + 8 + mark.size()] == 0;
                item += 8 + length + (length & 1);
            }
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return false;
}

}  // namespace kvxhost::media
