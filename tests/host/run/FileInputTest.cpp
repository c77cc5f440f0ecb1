// File inputs are read ahead of the blocks on the user-interface side (FileFeed): what the
// audio side takes is the file, resampled and scaled, in time even when reading fell
// behind; a file that cannot be read stops being read, says which file and why, and `run`
// fails with that message instead of aborting.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "AudioFile.h"
#include "FileFeed.h"
#include "Patch.h"
#include "Subprocess.h"

namespace {

using kvxhost::engine::FileFeed;
using kvxhost::engine::Signal;

std::vector<float> noise(int64_t frames) {
    std::vector<float> samples(static_cast<size_t>(frames));
    uint32_t state = 1;
    for (auto& sample : samples) {
        state = state * 1103515245u + 12345u;
        sample = static_cast<float>(static_cast<int32_t>(state >> 8) % 20000) / 40000.0f;
    }
    return samples;
}

// A FLAC of noise whose middle is scrambled: the decoder loses its way there.
std::string corruptFlac(const kvx_test::ScratchFolder& scratch, int64_t frames) {
    const std::string path = scratch.file("corrupt.flac");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<float> samples = noise(frames);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    std::string bytes = kvx_test::readFile(path);
    for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 4000; ++k)
        bytes[k] = static_cast<char>((static_cast<uint8_t>(bytes[k]) * 7 + 13) & 255);
    return scratch.write("corrupt.flac", bytes);
}

Signal fileSignal(const std::string& path, double gain) {
    Signal signal;
    signal.kind = Signal::Kind::file;
    signal.file = path;
    signal.amplitude = gain;
    return signal;
}

// Reading ahead, falling behind and catching up: every sample the audio side takes is
// the file's at its time, or 0 and counted when it was not read yet.
TEST(FileFeed, TheAudioSideTakesTheFileInTimeAndCountsWhatWasNotReadYet) {
    kvx_test::ScratchFolder scratch;
    const std::vector<float> samples = noise(30000);
    {
        kvxhost::media::WavWriter wav(scratch.file("in.wav"), 1, 48000);
        wav.write(samples.data(), 30000);
        wav.commit();
    }
    FileFeed feed(fileSignal(scratch.file("in.wav"), 0.5), 48000, 8192, 40000);
    EXPECT_EQ(feed.declaredLength(), 30000);
    std::vector<float> played(40000, -1.0f);
    const auto take = [&](int64_t start, int32_t count) { feed.take(start, count, played.data() + start); };
    feed.fill();
    take(0, 5000);
    take(5000, 5000);  // past what one fill read ahead (8192): 1808 samples not read yet
    EXPECT_EQ(feed.starved(), 10000 - 8192);
    feed.fill();  // reads past those, so the input keeps its time
    for (int64_t at = 10000; at < 40000; at += 1000) {
        feed.fill();
        take(at, 1000);
    }
    EXPECT_EQ(feed.starved(), 10000 - 8192) << "past the file's end is silence, not samples missed";
    for (int64_t s = 0; s < 40000; ++s) {
        const bool missed = s >= 8192 && s < 10000;
        const float expected = s < 30000 && !missed ? static_cast<float>(0.5 * samples[static_cast<size_t>(s)]) : 0.0f;
        ASSERT_EQ(played[static_cast<size_t>(s)], expected) << "sample " << s;
    }
    EXPECT_EQ(feed.failure(), "");
}

TEST(FileFeed, AFileThatCannotBeReadFallsSilentAndSaysWhy) {
    kvx_test::ScratchFolder scratch;
    const std::string path = corruptFlac(scratch, 200000);
    FileFeed feed(fileSignal(path, 1.0), 48000, 4096, 200000);
    std::vector<float> block(4096);
    int64_t at = 0;
    for (; at < 200000 && feed.failure().empty(); at += 4096) {
        feed.fill();
        feed.take(at, 4096, block.data());
    }
    EXPECT_EQ(feed.failure().rfind(path + ": cannot read the audio data", 0), 0u) << feed.failure();
    EXPECT_GT(feed.failedAt(), 0);
    EXPECT_LT(feed.failedAt(), 200000);
    feed.fill();  // nothing more is tried
    feed.take(at, 4096, block.data());
    EXPECT_EQ(block, std::vector<float>(4096, 0.0f));
    EXPECT_EQ(feed.starved(), 0);
}

// End to end: the run fails with the file's name, the input and where, and writes nothing.
TEST(FileFeed, RunNamesTheFileItCannotReadAndWritesNothing) {
    kvx_test::ScratchFolder scratch;
    corruptFlac(scratch, 200000);
    scratch.write("patch.json", R"({"sampleRate": 48000, "duration": 5,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Input 1": {"file": "corrupt.flac"}, "mix.Gain 1": 1},
      "outputs": {"audio": {"out.wav": "mix.Output 1"}, "log": "log.jsonl"}})");
    const auto run = kvx_test::runProgram(
        {KVXHOST, "run", scratch.file("patch.json"), "-o", scratch.file("out"), "--lib-dir", KVX_DIR});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("kvxhost run: " + scratch.file("corrupt.flac") + ": cannot read the audio data"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("(the input mix.Input 1, from sample "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SIGABRT"), std::string::npos) << run.err;
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"corrupt.flac", "patch.json"}));
}

}  // namespace
