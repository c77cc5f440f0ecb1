#include "ResampledChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Subprocess.h"

using kvxhost::media::ResampledChannel;

namespace {

// A 16-bit PCM WAV file written byte by byte, so that its header may claim any rate.
std::string writeWav(const kvx_test::ScratchFolder& dir, const std::string& name, uint32_t rate, uint16_t channels,
                     const std::vector<float>& interleaved) {
    std::vector<uint8_t> bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    const auto text = [&bytes](const char* id) { bytes.insert(bytes.end(), id, id + 4); };
    const auto dataBytes = static_cast<uint32_t>(interleaved.size() * 2);
    text("RIFF");
    put(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(rate, 4);
    put(static_cast<uint32_t>(uint64_t{rate} * channels * 2), 4);
    put(channels * 2u, 2);
    put(16, 2);
    text("data");
    put(dataBytes, 4);
    for (float sample : interleaved) {
        put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 0.99997f) * 32768.0f))),
            2);
    }
    return dir.write(name, bytes);
}

std::vector<float> sine(double frequency, double rate, int64_t frames, double amplitude = 0.5) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        out[static_cast<size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    return out;
}

// Everything the channel gives, in pieces of awkward sizes, as blocks of a run would ask.
std::vector<float> readInPieces(ResampledChannel& channel, int64_t total) {
    std::vector<float> out(static_cast<size_t>(total));
    const int64_t pieces[] = {1, 7, 64, 1000, 333};
    int64_t at = 0;
    for (size_t k = 0; at < total; ++k) {
        const int64_t n = std::min(pieces[k % 5], total - at);
        channel.read(out.data() + at, n);
        at += n;
    }
    return out;
}

}  // namespace

// Band-limited: a tone below the lower Nyquist frequency comes through as the same tone
// at the new rate; one above it is filtered out rather than folded back into the band
// (at 96 to 32 kHz, taking every third sample would keep 20 kHz at full level, as 12 kHz).
TEST(ResampledChannel, KeepsTheBandAndFiltersWhatTheNewRateCannotHold) {
    struct Case {
        const char* name;
        double from, to, frequency;
        bool passes;
    };
    for (const Case& c :
         {Case{"44.1 to 48 kHz, 1 kHz", 44100, 48000, 1000, true}, Case{"8 to 48 kHz, 3 kHz", 8000, 48000, 3000, true},
          Case{"96 to 44.1 kHz, 15 kHz", 96000, 44100, 15000, true},
          Case{"96 to 32 kHz, 20 kHz", 96000, 32000, 20000, false},
          Case{"48 to 8 kHz, 5 kHz", 48000, 8000, 5000, false}}) {
        SCOPED_TRACE(c.name);
        kvx_test::ScratchFolder dir;
        const auto frames = static_cast<int64_t>(c.from);  // one second
        const std::string path =
            writeWav(dir, "tone.wav", static_cast<uint32_t>(c.from), 1, sine(c.frequency, c.from, frames));
        ResampledChannel channel(path, 0, c.to);
        ASSERT_EQ(channel.frames(), static_cast<int64_t>(c.to));
        const std::vector<float> out = readInPieces(channel, channel.frames());
        const std::vector<float> ideal = sine(c.frequency, c.to, channel.frames(), c.passes ? 0.5 : 0.0);
        // Away from the edges, where the tone starts and stops abruptly.
        double worst = 0;
        for (auto i = static_cast<size_t>(c.to / 10); i < static_cast<size_t>(c.to * 9 / 10); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - ideal[i]));
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(ResampledChannel, GivesTheResampledLengthThenZeros) {
    kvx_test::ScratchFolder dir;
    std::vector<float> stereo;  // channel 0 a ramp, channel 1 its negation
    for (int i = 0; i < 1000; ++i) {
        stereo.push_back(static_cast<float>(i) / 2000.0f);
        stereo.push_back(-static_cast<float>(i) / 2000.0f);
    }
    const std::string path = writeWav(dir, "ramp.wav", 8000, 2, stereo);
    struct Case {
        double rate;
        int64_t frames;  // round(1000 x rate / 8000)
    };
    for (const Case& c : {Case{8000, 1000}, Case{44100, 5513}, Case{48000, 6000}, Case{3000, 375}, Case{7999, 1000}}) {
        SCOPED_TRACE(c.rate);
        ResampledChannel channel(path, 1, c.rate);
        EXPECT_EQ(channel.frames(), c.frames);
        const std::vector<float> out = readInPieces(channel, c.frames + 2000);
        if (c.rate == 8000) {
            // At its own rate a file passes untouched.
            for (size_t i = 0; i < 1000; ++i)
                ASSERT_EQ(out[i], std::round(stereo[2 * i + 1] * 32768.0f) / 32768.0f) << i;
        }
        EXPECT_NE(out[static_cast<size_t>(c.frames) / 2], 0.0f);
        for (auto i = static_cast<size_t>(c.frames); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    }
    EXPECT_THROW(ResampledChannel(path, 2, 48000), std::invalid_argument);
    EXPECT_THROW(ResampledChannel(path, 0, 0), std::invalid_argument);
}

// A 16 KB file whose header claims 1 Hz lasts over two hours at 48 kHz, one that claims
// 2^31 - 1 Hz lasts no sample, and a long file feeds a one-second run: each is read only as
// far as the samples asked for need, with memory for one chunk and the resampler.
TEST(ResampledChannel, ReadsOnlyAsFarAsTheSamplesAskedForNeed) {
    struct Case {
        const char* name;
        uint32_t fileRate;
        int64_t fileFrames;
        int64_t frames;          // at 48 kHz
        int64_t mostFramesRead;  // of the file, after one second at 48 kHz
    };
    for (const Case& c : {Case{"1 Hz", 1, 8000, 384000000, 4096}, Case{"2^31 - 1 Hz", 2147483647, 8000, 0, 0},
                          Case{"ten minutes at 8 kHz", 8000, 8000 * 600, 48000 * 600, 8000 + 4096},
                          Case{"ten seconds at 48 kHz", 48000, 48000 * 10, 48000 * 10, 48000 + 1024}}) {
        SCOPED_TRACE(c.name);
        kvx_test::ScratchFolder dir;
        std::vector<float> samples(static_cast<size_t>(c.fileFrames));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 8) % 2 == 0 ? 0.25f : -0.25f;
        const std::string path = writeWav(dir, "long.wav", c.fileRate, 1, samples);
        ResampledChannel channel(path, 0, 48000);
        EXPECT_EQ(channel.frames(), c.frames);
        const std::vector<float> second = readInPieces(channel, 48000);
        EXPECT_LE(channel.sourceFramesRead(), c.mostFramesRead);
        if (c.frames == 0) {
            for (float s : second) ASSERT_EQ(s, 0.0f);
        }
    }
}
