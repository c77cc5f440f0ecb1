/*
 * Tests writing and reading audio files. WavWriter writes float WAV into a temporary file, and
 * commit() moves it to its path. A writer destroyed uncommitted, or one whose write failed, leaves
 * no file. It switches to RF64 past a size that can be set, and it can flush, report the frames
 * written whole, and keep a prefix of them. Marks given to the writer are found again by
 * hasWavMark. readAudioFile reads what libsndfile reads and names the path in its errors. Each
 * test works in a ScratchFolder, whose listing shows any file left behind. FileSizeLimit makes
 * writes fail like a full disk.
 */
#include "AudioFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>

#include "Subprocess.h"

using kvxhost::media::AudioData;
using kvxhost::media::readAudioFile;
using kvxhost::media::WavWriter;

namespace {

// Lowers the file size limit so that writes fail as on a full disk (EFBIG instead of ENOSPC).
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first: a write past RLIMIT_FSIZE would otherwise end the test process,
    // and with it ignored the write fails with EFBIG. Only the soft limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the old limit, then the old handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace

// The writes are 3 frames, then 0, then 4, from contiguous data: 7 stereo frames and all 14
// samples. The empty write must be harmless.
TEST(WavWriter, WritesFloatSamplesBackBitExactly) {
    kvx_test::ScratchFolder dir;
    const std::string path = dir.file("render.wav");
    // Renders are not clipped: values past full scale, infinities, NaN and denormals stay.
    const std::vector<float> samples = {0.0f,
                                        -0.0f,
                                        0.5f,
                                        -0.25f,
                                        1.0f,
                                        -1.0f,
                                        1.5f,
                                        -2.75f,
                                        1e-40f,
                                        0.1f,
                                        -0.3f,
                                        std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::quiet_NaN(),
                                        0.7f};
    {
        WavWriter writer(path, 2, 44100);
        writer.write(samples.data(), 3);  // in pieces, as a block-wise render writes
        writer.write(samples.data() + 6, 0);
        writer.write(samples.data() + 6, 4);
        writer.commit();
    }
    // After commit only the final file is left; no temporary file remains.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"render.wav"});

    const AudioData audio = readAudioFile(path);
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.frames, 7);
    ASSERT_EQ(audio.samples.size(), samples.size());
    // Compared bytewise, since NaN never equals itself and -0.0 compares equal to 0.0 as floats.
    EXPECT_EQ(std::memcmp(audio.samples.data(), samples.data(), samples.size() * sizeof(float)), 0);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // libsndfile itself confirms a WAV container of 32-bit floats.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

TEST(WavWriter, LeavesNothingWhenNotCommittedOrWhenAWriteFails) {
    kvx_test::ScratchFolder dir;
    // One second of stereo at 48 kHz is 48000 frames, 384000 bytes, far past the 65536-byte limit
    // used below.
    const std::vector<float> second(2 * 48000, 0.25f);
    {
        WavWriter writer(dir.file("abandoned.wav"), 2, 48000);
        writer.write(second.data(), 48000);
    }
    // A writer destroyed without commit leaves not even its temporary file.
    EXPECT_TRUE(dir.entries().empty());

    const std::string path = dir.file("full.wav");
    {
        WavWriter writer(path, 2, 48000);
        std::string message;
        {
            // The limit holds only for this write, so commit and the rest of the test run without
            // it. "File too large" is the system's text for EFBIG.
            const FileSizeLimit limit(65536);
            message = kvx_test::messageOf([&] { writer.write(second.data(), 48000); });
        }
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("File too large"), std::string::npos) << message;
        // The render is incomplete: it must not be put in place.
        const std::string commitMessage = kvx_test::messageOf([&] { writer.commit(); });
        EXPECT_NE(commitMessage.find(path), std::string::npos) << commitMessage;
    }
    // After a failed write, destroying the writer removes its temporary file.
    EXPECT_TRUE(dir.entries().empty());
}

// A ramp whose every sample tells its frame and channel, to find any frame out of place.
std::vector<float> ramp(int64_t frames, int32_t channels, int64_t from = 0) {
    // The value is (frame × 4 + channel) / 1e6, so frame 2, channel 1 holds 9e-6. The values stay
    // distinct for up to 4 channels.
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f * channels + c)] = static_cast<float>((from + f) * 4 + c) / 1e6f;
    return samples;
}

// Returns 0, never a valid format, when libsndfile cannot open the file.
int formatOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sf_close(file);
    return info.format;
}

// Past the 32-bit sizes (lowered here) the file becomes RF64 and reads back whole; below
// them it stays a plain WAV. Either way the header is the same size, rewritten in place.
TEST(WavWriter, GoesOnAsRf64PastTheWavSizeLimit) {
    kvx_test::ScratchFolder dir;
    const std::vector<float> samples = ramp(1000, 3);
    // 1000 frames × 3 channels × 4 bytes = 12000 bytes of samples.
    const uint64_t dataBytes = samples.size() * sizeof(float);
    struct Case {
        const char* name;
        uint64_t rf64From;  // RIFF size
        int format;
    };
    // The RIFF size counts the header as well as the data. A threshold equal to the data size is
    // therefore passed, while one 1000 bytes above it is not, as the expected formats show.
    for (const Case& c : {Case{"below", dataBytes + 1000, SF_FORMAT_WAV}, Case{"above", dataBytes, SF_FORMAT_RF64}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        {
            WavWriter writer(path, 3, 48000);
            writer.setRf64From(c.rf64From);
            writer.write(samples.data(), 600);
            // The second write continues from sample 1800, frame 600, so the file must hold the
            // ramp unbroken.
            writer.write(samples.data() + 600 * 3, 400);
            writer.commit();
        }
        EXPECT_EQ(formatOf(path), c.format | SF_FORMAT_FLOAT);
        const AudioData audio = readAudioFile(path);
        EXPECT_EQ(audio.frames, 1000);
        EXPECT_EQ(audio.samples, samples);
    }
}

// A live capture keeps what it wrote before the disk (here: a file-size limit) refused
// more: flushed, the temporary file is a whole WAV at any time, and keep() makes the file
// of the frames written whole, or of fewer, to end where other files ended.
TEST(WavWriter, KeepsTheFramesWrittenWholeBeforeAWriteFailed) {
    kvx_test::ScratchFolder dir;
    const int32_t channels = 2;
    const std::vector<float> samples = ramp(100000, channels);
    const std::string path = dir.file("capture.wav");
    int64_t whole = 0;
    {
        // The fourth argument is the mark that hasWavMark later looks for.
        WavWriter writer(path, channels, 48000, "a capture");
        writer.write(samples.data(), 1000);
        writer.flush();
        EXPECT_EQ(writer.whole(), 1000);
        // After flush, the temporary file already reads as a complete WAV of the 1000 frames.
        const AudioData flushed = readAudioFile(writer.temporaryPath());
        EXPECT_EQ(flushed.frames, 1000);
        {
            // Each stereo float frame is 8 bytes, so 300001 bytes hold fewer than 37500 frames,
            // which bounds whole below.
            const FileSizeLimit limit(300001);  // not a whole number of frames past the header
            const std::string message = kvx_test::messageOf([&] {
                // Writes 1000-frame blocks until one throws; the exception ends the loop early.
                for (int64_t at = 1000; at < 100000; at += 1000) writer.write(samples.data() + at * channels, 1000);
                writer.flush();
            });
            EXPECT_NE(message.find(path + ": cannot write the audio data: File too large"), std::string::npos)
                << message;
        }
        // The failure stays recorded on the writer, prefixed with the path.
        EXPECT_EQ(writer.failure().rfind(path + ": ", 0), 0u);
        whole = writer.whole();
        EXPECT_GT(whole, 30000);
        EXPECT_LT(whole, 300001 / 8);
        // Asks for 5 frames more than are whole; the file still ends at whole, as the read below
        // checks. keep returns the writer, so commit chains on it.
        writer.keep(whole + 5).commit();  // no more than is whole
    }
    AudioData kept = readAudioFile(path);
    EXPECT_EQ(kept.frames, whole);
    EXPECT_EQ(kept.samples, std::vector<float>(samples.begin(), samples.begin() + whole * channels));

    {
        // The same path again: committing replaces the earlier capture.wav. keep(1234) cuts the
        // 5000 written frames short.
        WavWriter writer(path, channels, 48000);
        writer.write(samples.data(), 5000);
        writer.keep(1234).commit();
    }
    kept = readAudioFile(path);
    EXPECT_EQ(kept.frames, 1234);
    EXPECT_EQ(kept.samples, std::vector<float>(samples.begin(), samples.begin() + 1234 * channels));
    // The replaced file and the temporaries are all gone, leaving one entry.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"capture.wav"});
}

TEST(WavWriter, AMarkTellsItsOwnFilesFromOthers) {
    kvx_test::ScratchFolder dir;
    const std::vector<float> samples = ramp(10, 1);
    for (const char* mark : {"kvxhost live: inputs", "odd"}) {
        WavWriter writer(dir.file(std::string(mark) + ".wav"), 1, 8000, mark);
        writer.write(samples.data(), 10);
        writer.commit();
    }
    // Committed with no frames and no mark.
    WavWriter plain(dir.file("plain.wav"), 1, 8000);
    plain.commit();
    // Starts like a RIFF WAVE header with a LIST chunk id, but is only text.
    dir.write("text.wav", "RIFF....WAVELIST");
    struct Case {
        const char* file;
        const char* mark;
        bool carries;
    };
    // A mark is found only whole: the prefixes "od" and "kvxhost live" do not match, and files
    // without a mark never carry one.
    for (const Case& c :
         {Case{"kvxhost live: inputs.wav", "kvxhost live: inputs", true}, Case{"odd.wav", "odd", true},
          Case{"odd.wav", "od", false}, Case{"kvxhost live: inputs.wav", "kvxhost live", false},
          Case{"plain.wav", "kvxhost live: inputs", false}, Case{"text.wav", "kvxhost live: inputs", false}}) {
        SCOPED_TRACE(std::string(c.file) + " for " + c.mark);
        kvxhost::RegularFile file(dir.file(c.file), "audio file");
        EXPECT_EQ(kvxhost::media::hasWavMark(file, c.mark), c.carries);
    }
    // Writing a mark leaves the samples unchanged.
    EXPECT_EQ(readAudioFile(dir.file("odd.wav")).samples, samples);
}

TEST(WavWriter, RefusesAShapeWavCannotHold) {
    kvx_test::ScratchFolder dir;
    // Zero channels, zero rate and negative values are each refused, with an error naming the
    // path, and no file is left.
    for (const auto& [channels, rate] : {std::pair{0, 48000}, std::pair{2, 0}, std::pair{-1, -1}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate));
        const std::string message =
            kvx_test::messageOf([&, c = channels, r = rate] { WavWriter writer(dir.file("x.wav"), c, r); });
        EXPECT_NE(message.find(dir.file("x.wav")), std::string::npos) << message;
    }
    EXPECT_TRUE(dir.entries().empty());
}

// Inputs come in whatever format libsndfile reads; integer formats become floats in [-1, 1).
TEST(ReadAudioFile, ReadsFormatsOtherThanFloatWav) {
    kvx_test::ScratchFolder dir;
    struct Case {
        const char* name;
        int format;
    };
    std::vector<short> written;
    std::vector<float> expected;
    for (int i = 0; i < 3 * 500; ++i) {
        // Steps of 2731 spread the values over the 16-bit range: i = 1 gives -30037, expected as
        // -30037 / 32768.
        written.push_back(static_cast<short>(i * 2731 % 65536 - 32768));
        expected.push_back(static_cast<float>(written.back()) / 32768.0f);
    }
    for (const Case& c :
         {Case{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, Case{"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
          Case{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = 3;
        info.format = c.format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_short(file, written.data(), 500), 500);
        sf_close(file);

        const AudioData audio = readAudioFile(path);
        EXPECT_EQ(audio.sampleRate, 22050);
        EXPECT_EQ(audio.channels, 3);
        EXPECT_EQ(audio.frames, 500);
        EXPECT_EQ(audio.samples, expected);
    }
}

TEST(ReadAudioFile, NamesTheFileAndWhatWasWrong) {
    kvx_test::ScratchFolder dir;
    dir.write("text.wav", "not audio\n");
    dir.write("empty.wav", "");
    struct Case {
        std::string path, says;
    };
    for (const Case& c :
         {Case{dir.file("missing.wav"), "No such file or directory"}, Case{dir.file("text.wav"), "not an audio file"},
          Case{dir.file("empty.wav"), "not an audio file"}, Case{dir.path(), "found a folder"}}) {
        SCOPED_TRACE(c.path);
        const std::string message = kvx_test::messageOf([&] { readAudioFile(c.path); });
        EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}
