/*
 * Runs the kvxhost diff command as a child process on WAV files made here, then checks its exit
 * status and the wording of its report. Each audio case starts from two equal copies of a short
 * stereo tone and changes one or both through a lambda. It then writes them to a fresh scratch
 * folder and runs diff with the case's options; the output must contain every expected phrase. A
 * second test passes bad arguments, odd files (a FIFO, a character device, a folder, a text file,
 * a missing path) and --help. It expects exit status 2 for each error and 0 for help.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "AudioFile.h"
#include "Subprocess.h"

namespace {

// Result of one run: the exit status, -1 until set, and the captured text that the tests search by
// substring.
struct DiffRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Prepends the KVXHOST path and the diff subcommand to args and waits for the process. Stderr is
// appended after stdout, so checks match phrases by substring without relying on where they
// appear.
DiffRun kvxhostDiff(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KVXHOST, "diff"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto finished = kvx_test::runProgram(argv);
    return {finished.status, finished.out + finished.err};
}

// In-memory audio to be written as WAV; the defaults match the sine generator, two channels at
// 48000 Hz.
struct Audio {
    int32_t channels = 2;
    int32_t rate = 48000;
    std::vector<float> samples;  // interleaved
    // Integer division: a sample count that is not a multiple of channels drops the partial last
    // frame.
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
    // Samples are interleaved by frame, so frame 700, channel 1 of a stereo file is samples[1401].
    float& at(int64_t frame, int32_t channel) { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// 4800 frames (0.1 s at 48000 Hz) of a 440 Hz tone at half scale. Channel 0 is a sine and channel
// 1 a cosine, so channel 0 starts at 0 and channel 1 at 0.5.
Audio sine() {
    Audio audio;
    for (int i = 0; i < 4800; ++i) {
        const double phase = 2 * M_PI * 440 * i / 48000.0;
        audio.samples.push_back(static_cast<float>(0.5 * std::sin(phase)));
        audio.samples.push_back(static_cast<float>(0.5 * std::cos(phase)));
    }
    return audio;
}

// Commits the writer before returning the path, so the file is complete when diff reads it.
std::string writeWav(const kvx_test::ScratchFolder& dir, const std::string& name, const Audio& audio) {
    kvxhost::media::WavWriter writer(dir.file(name), audio.channels, audio.rate);
    writer.write(audio.samples.data(), audio.frames());
    writer.commit();
    return dir.file(name);
}

// Adds +c and -c in turn, so that the difference RMS is c.
void addDifferenceAt(Audio& audio, double decibels) {
    // Decibels to amplitude: -50.05 dB gives c of about 0.003143, and -45 dB about 0.005623. In
    // stereo the even sample indices are channel 0, so channel 0 moves up by c and channel 1 down
    // by c.
    const double c = std::pow(10.0, decibels / 20);
    for (size_t i = 0; i < audio.samples.size(); ++i) {
        audio.samples[i] = static_cast<float>(audio.samples[i] + (i % 2 == 0 ? c : -c));
    }
}

// Both files ten seconds long; B has one full-scale sample more, halfway.
void addClick(Audio& a, Audio& b) {
    // Grows the 9600 sine samples to 960000 (480000 stereo frames), padding with a constant 0.125
    // that both files share.
    a.samples.resize(2 * 480000, 0.125f);
    // Copied after the padding, so both files have equal length and differ only at the click.
    b = a;
    // Frame 240000 is 5.000000 s at 48000 Hz. One unit of difference in 960000 samples gives an
    // RMS of 20·log10(1/√960000), about -59.82 dB. The 4800 samples of a 50 ms window give about
    // -36.81 dB.
    b.at(240000, 0) += 1.0f;
}

// One audio case. change edits A and B after both start as the same sine, and options follow the
// two paths on the command line. status is the expected exit code, and every string in says must
// appear in the output.
struct Case {
    const char* name;
    std::function<void(Audio& a, Audio& b)> change;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> says;
};

}  // namespace

TEST(KvxhostDiff, ReportsTheDifferenceAndPassesWithinTheTolerance) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"identical",
         [](Audio&, Audio&) {},
         {},
         0,
         {"difference RMS: -inf dBFS (tolerance -50 dB)\n", "peak difference: 0 (tolerance -30 dB)\n",
          "worst 50 ms window: RMS -inf dBFS", "first differing sample: none\n", "pass\n"}},
        {"just under the tolerance",
         [](Audio&, Audio& b) { addDifferenceAt(b, -50.05); },
         {},
         0,
         {"difference RMS: -50.05 dBFS", "first differing sample: frame 0, channel 0", "pass\n"}},
        {"just over the tolerance",
         [](Audio&, Audio& b) { addDifferenceAt(b, -49.95); },
         {},
         1,
         {"difference RMS: -49.95 dBFS", "FAIL: the difference is above the tolerance\n"}},
        {"over the default, under a given tolerance",
         [](Audio&, Audio& b) { addDifferenceAt(b, -45); },
         {"--tolerance-db=-40"},
         0,
         {"(tolerance -40 dB)", "pass\n"}},
        {"one sample",
         [](Audio& a, Audio& b) {
             // Set in both so the difference is exactly 0.25: 20·log10(0.25) is -12.04 dBFS, and
             // frame 700 at 48000 Hz is 0.014583 s.
             a.at(700, 1) = 0.5f;
             b.at(700, 1) = 0.75f;
         },
         {"--tolerance-db", "-inf"},
         1,
         {"peak difference: 0.25 (-12.04 dBFS) at frame 700 (0.014583 s), channel 1 (tolerance -30 dB)\n",
          "first differing sample: frame 700, channel 1: A 0.5, B 0.75\n", "FAIL: the difference is above"}},
        {"shorter, same start",
         [](Audio&, Audio& b) { b.samples.resize(b.samples.size() - 2 * 100); },
         {},
         1,
         {"lengths differ: A has 4800 frames, B has 4700; comparing the first 4700\n", "difference RMS: -inf dBFS",
          "first differing sample: none\n", "FAIL: the lengths differ\n"}},
        {"mono against stereo",
         [](Audio& a, Audio& b) {
             // B becomes mono, built from A's channel 0, so the one channel compared matches and
             // no sample differs; only the channel count makes the case fail.
             b.channels = 1;
             b.samples.clear();
             for (int64_t f = 0; f < a.frames(); ++f) b.samples.push_back(a.at(f, 0));
         },
         {},
         1,
         {"channel counts differ: A has 2, B has 1; comparing channels 0 to 0\n", "first differing sample: none\n",
          "FAIL: the channel counts differ\n"}},
        {"another sample rate",
         [](Audio&, Audio& b) { b.rate = 44100; },
         {},
         1,
         {"sample rates differ: A at 48000 Hz, B at 44100 Hz", "FAIL: the sample rates differ\n"}},
        // 1 in 960000 samples: -59.8 dB over the whole file, but 0 dB at its peak and
        // -36.8 dB over the 50 ms window around it (two 25 ms hops, the first holding it).
        {"a full-scale click in 10 s",
         addClick,
         {},
         1,
         {"difference RMS: -59.82 dBFS (tolerance -50 dB)\n",
          "peak difference: 1 (0.00 dBFS) at frame 240000 (5.000000 s), channel 0 (tolerance -30 dB)\n",
          "worst 50 ms window: RMS -36.81 dBFS from 4.975000 s to 5.025000 s (frames 238800 to 241199) (tolerance -40 "
          "dB)\n",
          "FAIL: the peak difference is above its tolerance; the difference in a window is above its tolerance\n"}},
        {"the click within a looser peak tolerance",
         addClick,
         {"--peak-tolerance-db=0.5"},
         1,
         {"(tolerance 0.5 dB)\n", "FAIL: the difference in a window is above its tolerance\n"}},
        {"the click within both looser tolerances",
         addClick,
         {"--peak-tolerance-db", "0.5", "--window-tolerance-db", "-30"},
         0,
         {"(tolerance -30 dB)\n", "pass\n"}},
        {"the click diluted in longer windows",
         addClick,
         {"--peak-tolerance-db", "0.5", "--window-ms", "500"},
         0,
         {"worst 500 ms window: RMS -46.81 dBFS from 4.750000 s to 5.250000 s", "pass\n"}},
        {"NaN in both at one place", [nan](Audio& a, Audio& b) { a.at(3, 0) = b.at(3, 0) = nan; }, {}, 0, {"pass\n"}},
        {"NaN against a number",
         [nan](Audio& a, Audio&) { a.at(3, 0) = nan; },
         {"--tolerance-db", "0"},
         1,
         {"difference RMS: nan", "NaN in one file only: first at frame 3, channel 0\n",
          "FAIL: the difference is above the tolerance\n"}},
    };
    // Each case gets its own scratch folder, so written files never carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvx_test::ScratchFolder dir;
        Audio a = sine();
        Audio b = a;
        // The frame counts and rates in the expected messages rest on both files starting as the
        // 4800-frame sine.
        c.change(a, b);
        std::vector<std::string> args = {writeWav(dir, "a.wav", a), writeWav(dir, "b.wav", b)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const DiffRun run = kvxhostDiff(args);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.says)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
}

TEST(KvxhostDiff, UsageAndFileErrorsExitWithTwo) {
    kvx_test::ScratchFolder dir;
    // One valid WAV serves as A or B in every case, so each error comes from the argument or file
    // under test.
    const std::string a = writeWav(dir, "a.wav", sine());
    const std::string text = dir.write("notes.wav", "hi\n");
    const std::string missing = dir.file("missing.wav");
    const std::string fifo = dir.file("fifo.wav");
    // The FIFO must exist for diff to report it as one; mode 0600 lets the test's own user read
    // and write it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct ErrorCase {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
    };
    const std::vector<ErrorCase> cases = {
        {{a}, 2, {"B is required", "usage: kvxhost diff"}},
        {{a, a, "--max-changed-pixels", "3"}, 2, {"--max-changed-pixels is for PNG images; " + a}},
        {{a, a, "--tolerance-db"}, 2, {"--tolerance-db needs a value"}},
        {{a, a, "--tolerance-db", "loud"}, 2, {"not 'loud'"}},
        {{a, a, "--tolerance-db", "nan"}, 2, {"not 'nan'"}},
        {{a, a, "--louder"}, 2, {"unknown option --louder"}},
        {{a, a, "--peak-tolerance-db"}, 2, {"--peak-tolerance-db needs a value"}},
        {{a, a, "--window-tolerance-db=x"}, 2, {"--window-tolerance-db: expected a number of dB", "not 'x'"}},
        {{a, a, "--window-ms", "0"}, 2, {"--window-ms: expected a length in milliseconds above 0", "not '0'"}},
        {{a, a, "--window-ms=inf"}, 2, {"not 'inf'"}},
        // Refused at once: opening a FIFO would wait for a writer, reading /dev/zero never ends.
        {{a, fifo}, 2, {fifo + ": expected an audio file, found a FIFO (named pipe)"}},
        {{"/dev/zero", a}, 2, {"/dev/zero: expected an audio file, found a character device"}},
        {{dir.path(), a}, 2, {dir.path() + ": expected an audio file, found a folder"}},
        {{a, missing}, 2, {missing + ": cannot open the audio file: No such file or directory"}},
        {{text, a}, 2, {text + ": not an audio file"}},
        {{"--help"},
         0,
         {"usage: kvxhost diff A.wav B.wav [options]\n       kvxhost diff A.png B.png [options]",
          "Audio files:\n  --tolerance-db DB", "--peak-tolerance-db DB", "--window-tolerance-db DB", "--window-ms MS",
          "PNG images:\n  --max-channel-difference N", "--max-changed-pixels N", "--diff-image PATH  ", "exit status"}},
    };
    for (const ErrorCase& c : cases) {
        std::string joined;
        // Joins the arguments with leading spaces, so a failure names the command line that caused
        // it.
        for (const std::string& arg : c.args) joined += " " + arg;
        SCOPED_TRACE(joined);
        const DiffRun run = kvxhostDiff(c.args);
        // The output is printed on failure, so the actual message can be compared with the
        // expected phrases.
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.says)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
}
