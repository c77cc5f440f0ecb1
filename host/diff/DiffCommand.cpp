/*
 * Implements the diff command. One command line is parsed for both kinds of file, and PNG pairs go
 * to compareImages. For audio, both files are streamed in chunks through measureDifference, which
 * accumulates the sum of squares, the peak, the first differing sample and a worst window of two
 * half-overlapping hops. compareShapes and reportDifference each print their findings and return
 * failure reasons, and printVerdict joins those into exit status 0 or 1. Anything thrown while
 * opening or reading the audio becomes exit status 2.
 */
#include "DiffCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "AudioFile.h"
#include "CommandLine.h"
#include "ImageDiff.h"

namespace kvxhost {

namespace {

// Tolerances are compared against 20·log10 of an amplitude: -50 dB, for example, is an amplitude
// of about 0.00316.
struct DiffOptions {
    std::vector<std::string> files;
    double toleranceDb = -50.0;        // RMS of the difference over the whole files
    double peakToleranceDb = -30.0;    // the largest difference of one sample
    double windowToleranceDb = -40.0;  // RMS of the difference over the worst window
    double windowMs = 50.0;            // windows overlap by half
    ImageDiffOptions image;
};

// Group names set each option's help section, and parseOptions also uses them to find options
// given for the wrong kind of file.
const char* const audioGroup = "Audio files";
const char* const imageGroup = "PNG images";

// The options, or the exit status when there is nothing to compare (help, a usage error).
// Audio files and images share one command line, so that --help describes both.
std::optional<int> parseOptions(const std::vector<std::string>& args, DiffOptions& options) {
    CommandLine line("diff", "A.wav B.wav [options]\n       kvxhost diff A.png B.png [options]",
                     "Compares two renders: two audio files (any format libsndfile reads) sample by\n"
                     "sample, or two PNG images (told by their .png names) pixel by pixel.\n"
                     "\n"
                     "Audio files: prints the RMS of the difference in dBFS (full scale 1.0), the peak\n"
                     "difference, the RMS of the difference in the worst window (where a click or a\n"
                     "dropout shows even in a long file) and the first differing sample; frames and\n"
                     "channels count from 0. The files are read a little at a time, so their length\n"
                     "does not matter.\n"
                     "\n"
                     "PNG images: the same bytes are identical at once; otherwise both are decoded\n"
                     "and compared pixel by pixel (8-bit red, green, blue, alpha). Prints the largest\n"
                     "channel difference with where it is, and the number of changed pixels. Any\n"
                     "difference writes a diff image over both images' area: unchanged pixels pale,\n"
                     "changed ones red, deeper for larger differences, full red where only one image\n"
                     "has a pixel.",
                     "A tolerance of -inf asks for identical samples. The diff image never goes over\n"
                     "A or B, a library or a description, anything but a regular file, or an\n"
                     "existing file that is not an earlier diff image of kvxhost diff; such a path is\n"
                     "refused (exit status 2) before anything is compared.\n"
                     "\n"
                     "exit status: 0 when the difference is within every tolerance and the files have\n"
                     "the same shape (audio: channel count, sample rate and length; images: size);\n"
                     "1 when they differ beyond one or in shape (the common part is still compared);\n"
                     "2 on a usage or file error\n");
    CLI::App& app = line.app();
    // Any number but NaN is accepted, so -inf and +inf pass; -inf asks for identical samples.
    const auto decibels = [](const char* example) {
        return numberValidator(std::string("a number of dB (e.g. ") + example + ")",
                               [](double value) { return !std::isnan(value); });
    };
    // The two positionals bind to elements of files, so the vector is sized before add_option
    // takes their addresses.
    options.files.resize(2);
    app.add_option("A", options.files[0], "one render: an audio file, or a PNG image")->required()->type_name("");
    app.add_option("B", options.files[1], "the render to compare it with, of the same kind")->required()->type_name("");
    app.add_option("--tolerance-db", options.toleranceDb,
                   "the highest difference RMS over the whole files\nthat passes (default -50)")
        ->type_name("DB")
        ->group(audioGroup)
        ->check(decibels("-60"));
    app.add_option("--peak-tolerance-db", options.peakToleranceDb,
                   "the highest difference of a single sample that\npasses (default -30)")
        ->type_name("DB")
        ->group(audioGroup)
        ->check(decibels("-40"));
    app.add_option("--window-tolerance-db", options.windowToleranceDb,
                   "the highest difference RMS in any window that\npasses (default -40)")
        ->type_name("DB")
        ->group(audioGroup)
        ->check(decibels("-50"));
    app.add_option("--window-ms", options.windowMs,
                   "the window length in milliseconds at A's sample\nrate (default 50); windows overlap by half")
        ->type_name("MS")
        ->group(audioGroup)
        ->check(numberValidator("a length in milliseconds above 0 (e.g. 20)",
                                [](double value) { return std::isfinite(value) && value > 0; }));
    app.add_option("--max-channel-difference", options.image.maxChannelDifference,
                   "a pixel whose channels all differ by at most N\n(0 to 255) counts as unchanged (default 0)")
        ->type_name("N")
        ->group(imageGroup)
        ->check(wholeNumberValidator("a whole number from 0 to 255", 0, 255));
    app.add_option("--max-changed-pixels", options.image.maxChangedPixels,
                   "the images pass with at most N changed pixels\n(default 0)")
        ->type_name("N")
        ->group(imageGroup)
        ->check(wholeNumberValidator("a whole number of pixels", 0, INT64_MAX));
    app.add_option("--diff-image", options.image.diffImage,
                   "where the diff image goes when any pixel differs\n(default: A's name ending in .diff.png)")
        ->type_name("PATH")
        ->group(imageGroup)
        ->check(
            CLI::Validator([](std::string& text) { return text.empty() ? std::string("needs a path") : std::string(); },
                           ""));
    // A non-negative status means help was shown or the command line was wrong, and the caller
    // exits with it.
    const int status = line.parse(args);
    if (status >= 0) return status;

    const std::string& a = options.files[0];
    const std::string& b = options.files[1];
    // The kind is judged only by the names; both names must agree, or it is a usage error.
    const bool imageA = isPngName(a), imageB = isPngName(b);
    if (imageA != imageB) {
        const auto kind = [](bool image) { return image ? "a PNG image" : "an audio file"; };
        return line.usageError("A (" + a + ") is taken for " + kind(imageA) + " and B (" + b + ") for " + kind(imageB) +
                               " (by their names): an audio file is compared only with another audio file, and a "
                               "PNG image only with another PNG image");
    }
    // An option of the other kind would be ignored: a mistake, not a wish.
    const char* const unused = imageA ? audioGroup : imageGroup;
    for (const CLI::Option* option : app.get_options())
        if (option->get_group() == unused && option->count() > 0)
            return line.usageError(option->get_name() + " is for " +
                                   (imageA ? std::string("audio files") : std::string("PNG images")) + "; " + a +
                                   " and " + b + " are " + (imageA ? "PNG images" : "audio files"));
    options.image.a = a;
    options.image.b = b;
    return std::nullopt;
}

// Formats an amplitude as dBFS with two decimals; zero has no logarithm, so it prints -inf. For
// example, 0.1 gives -20.00.
std::string decibels(double amplitude) {
    if (amplitude == 0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(amplitude));
    return text;
}

// True when the amplitude in dB is at or below the tolerance. Zero counts as -inf, so it passes
// even a -inf tolerance, which no amplitude above zero does. A NaN amplitude compares false and
// fails.
bool within(double amplitude, double toleranceDb) {
    return (amplitude == 0 ? -INFINITY : 20.0 * std::log10(amplitude)) <= toleranceDb;
}

// Two samples are the same when equal, or both NaN: a render compared with itself passes.
bool sameSample(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Frame -1 marks that nothing has been found yet; measureDifference and reportDifference both test
// for it.
struct Place {
    int64_t frame = -1;  // -1: nowhere
    int32_t channel = -1;
};

// The RMS of the difference over windows of two hops, each window starting a hop after
// the last, fed one frame at a time; the worst window is kept.
class WorstWindow {
public:
    // hopFrames is half a window; measureDifference keeps it at least 1.
    explicit WorstWindow(int64_t hopFrames) : hopFrames_(hopFrames) {}

    // Called once per compared frame with that frame's sum of squared differences and its sample
    // count; a hop closes every hopFrames frames.
    void add(double sumOfSquares, int64_t samples) {
        current_.sum += sumOfSquares;
        current_.samples += samples;
        if (++current_.frames == hopFrames_) closeHop();
    }

    // After the last frame: the tail closes the last window; a file shorter than a
    // window is one window.
    void finish() {
        // With no frames at all, this closes an empty hop and records one window of zero samples,
        // so rms() gives 0 rather than reading an unset worst.
        if (current_.frames > 0 || !seen_) closeHop();
    }

    double rms() const { return std::sqrt(worstMeanSquare_); }
    int64_t startFrame() const { return worstStart_; }
    int64_t frameCount() const { return worstFrames_; }

private:
    struct Hop {
        double sum = 0;
        int64_t samples = 0;
        int64_t frames = 0;
    };

    // A window is two adjacent hops. With hopFrames 2 and 5 frames, the hops are 0-1, 2-3 and 4:
    // the first close only stores hop 0-1, the second measures frames 0-3, and finish measures
    // frames 2-4.
    void closeHop() {
        // A first full hop is only stored as previous_; a short hop, which happens only at the
        // end, is measured even alone.
        if (hasPrevious_ || current_.frames < hopFrames_) {
            const int64_t samples = previous_.samples + current_.samples;
            const double meanSquare = samples > 0 ? (previous_.sum + current_.sum) / static_cast<double>(samples) : 0.0;
            // Ties keep the earlier window, since only a strictly larger mean square replaces it.
            if (!seen_ || meanSquare > worstMeanSquare_) {
                worstMeanSquare_ = meanSquare;
                // hopStart_ is still the first frame of current_, so the window begins
                // previous_.frames before it.
                worstStart_ = hopStart_ - previous_.frames;
                worstFrames_ = previous_.frames + current_.frames;
            }
            seen_ = true;
        }
        hopStart_ += current_.frames;
        previous_ = current_;
        hasPrevious_ = true;
        current_ = Hop{};
    }

    int64_t hopFrames_;
    Hop previous_, current_;
    bool hasPrevious_ = false;
    int64_t hopStart_ = 0;  // first frame of current_
    bool seen_ = false;
    double worstMeanSquare_ = 0;
    int64_t worstStart_ = 0;
    int64_t worstFrames_ = 0;
};

struct Difference {
    int64_t framesA = 0, framesB = 0;
    int64_t samplesCompared = 0;
    double sumOfSquares = 0;
    double peak = 0;
    Place peakAt;
    Place first;  // the first differing sample
    float firstA = 0, firstB = 0;
    Place firstNan;  // a NaN against a number: a difference without a size
    WorstWindow window{1};
};

// Both files from start to end, a chunk at a time; only their common frames and channels
// are compared, the rest is counted.
Difference measureDifference(media::AudioReader& a, media::AudioReader& b, const DiffOptions& options) {
    Difference d;
    // The hop is half a window in frames at A's rate, rounded: 50 ms at 48000 Hz gives hops of
    // 1200 frames and windows of 2400. The max with 1 keeps a tiny window advancing.
    d.window = WorstWindow(std::max<int64_t>(1, std::llround(options.windowMs / 2000.0 * a.sampleRate())));
    // Only channels present in both files are compared; extra channels of either file are read and
    // skipped.
    const int32_t channels = std::min(a.channels(), b.channels());
    constexpr int64_t chunkFrames = 4096;
    // Frames are interleaved and indexed as f * channels + c, so each buffer is sized by its own
    // file's channel count.
    std::vector<float> chunkA(static_cast<size_t>(chunkFrames * a.channels()));
    std::vector<float> chunkB(static_cast<size_t>(chunkFrames * b.channels()));
    bool endA = false, endB = false;
    // Reading continues until both files have ended, so framesA and framesB count each whole file.
    // Frames past the shorter file's end give common 0 and are not compared.
    while (!endA || !endB) {
        const int64_t gotA = endA ? 0 : a.read(chunkA.data(), chunkFrames);
        const int64_t gotB = endB ? 0 : b.read(chunkB.data(), chunkFrames);
        endA = endA || gotA < chunkFrames;  // a reader gives fewer frames only at its end
        endB = endB || gotB < chunkFrames;
        const int64_t common = std::min(gotA, gotB);
        for (int64_t f = 0; f < common; ++f) {
            // Until either file ends, both advance by whole chunks together, so framesA is also
            // B's frame number here.
            const int64_t frame = d.framesA + f;
            double frameSum = 0;
            for (int32_t c = 0; c < channels; ++c) {
                const float x = chunkA[static_cast<size_t>(f * a.channels() + c)];
                const float y = chunkB[static_cast<size_t>(f * b.channels() + c)];
                // Equal samples, and NaN against NaN, add nothing; the frame still goes to the
                // window with all of its channels counted.
                if (sameSample(x, y)) continue;
                if (d.first.frame < 0) {
                    d.first = {frame, c};
                    d.firstA = x;
                    d.firstB = y;
                }
                const double diff = std::fabs(static_cast<double>(x) - static_cast<double>(y));
                // A NaN against a number gives a NaN difference. It is recorded once and left out
                // of the sums, so the RMS cannot become NaN; reportDifference fails on it instead.
                if (std::isnan(diff)) {
                    if (d.firstNan.frame < 0) d.firstNan = {frame, c};
                    continue;
                }
                frameSum += diff * diff;
                if (diff > d.peak) {
                    d.peak = diff;
                    d.peakAt = {frame, c};
                }
            }
            d.sumOfSquares += frameSum;
            d.window.add(frameSum, channels);
        }
        // Every common channel of every common frame is counted, equal samples included, so those
        // weigh in the RMS as zeros.
        d.samplesCompared += common * channels;
        d.framesA += gotA;
        d.framesB += gotB;
    }
    d.window.finish();
    return d;
}

// Differences of channel count, rate and length: printed, and each one a failure.
std::vector<std::string> compareShapes(const media::AudioReader& a, const media::AudioReader& b, const Difference& d) {
    // Each mismatch is printed as it is found; the lengths are the frame counts that
    // measureDifference read.
    std::vector<std::string> failures;
    if (a.channels() != b.channels()) {
        std::printf("channel counts differ: A has %d, B has %d; comparing channels 0 to %d\n", a.channels(),
                    b.channels(), std::min(a.channels(), b.channels()) - 1);
        failures.emplace_back("the channel counts differ");
    }
    if (a.sampleRate() != b.sampleRate()) {
        std::printf("sample rates differ: A at %d Hz, B at %d Hz; comparing sample by sample\n", a.sampleRate(),
                    b.sampleRate());
        failures.emplace_back("the sample rates differ");
    }
    if (d.framesA != d.framesB) {
        std::printf("lengths differ: A has %lld frames, B has %lld; comparing the first %lld\n",
                    static_cast<long long>(d.framesA), static_cast<long long>(d.framesB),
                    static_cast<long long>(std::min(d.framesA, d.framesB)));
        failures.emplace_back("the lengths differ");
    }
    return failures;
}

// The measurements, each against its tolerance; returns what is beyond one.
std::vector<std::string> reportDifference(const Difference& d, const DiffOptions& options, double sampleRate) {
    std::vector<std::string> failures;
    // The RMS covers all compared samples: one difference of 0.1 among 100 samples gives
    // sqrt(0.01/100) = 0.01, or -40 dBFS.
    const double rms = d.samplesCompared > 0 ? std::sqrt(d.sumOfSquares / static_cast<double>(d.samplesCompared)) : 0.0;
    if (d.samplesCompared == 0) {
        std::printf("difference RMS: none (no samples in common)\n");
    } else if (d.firstNan.frame >= 0) {
        std::printf("difference RMS: nan (tolerance %g dB)\n", options.toleranceDb);
        std::printf("NaN in one file only: first at frame %lld, channel %d\n", static_cast<long long>(d.firstNan.frame),
                    d.firstNan.channel);
    } else {
        std::printf("difference RMS: %s dBFS (tolerance %g dB)\n", decibels(rms).c_str(), options.toleranceDb);
    }
    // A NaN in only one file fails the RMS tolerance whatever the RMS is; with no samples in
    // common, rms is 0 and passes.
    if (d.firstNan.frame >= 0 || !within(rms, options.toleranceDb)) {
        failures.emplace_back("the difference is above the tolerance");
    }

    if (d.peakAt.frame < 0) {
        std::printf("peak difference: 0 (tolerance %g dB)\n", options.peakToleranceDb);
    } else {
        std::printf("peak difference: %.9g (%s dBFS) at frame %lld (%.6f s), channel %d (tolerance %g dB)\n", d.peak,
                    decibels(d.peak).c_str(), static_cast<long long>(d.peakAt.frame),
                    static_cast<double>(d.peakAt.frame) / sampleRate, d.peakAt.channel, options.peakToleranceDb);
    }
    // With no difference the peak stays 0, which passes any tolerance.
    if (!within(d.peak, options.peakToleranceDb)) failures.emplace_back("the peak difference is above its tolerance");

    // The window is reported and checked only when samples were compared; otherwise its values
    // carry nothing.
    if (d.samplesCompared > 0) {
        const int64_t start = d.window.startFrame();
        // end is one past the window's last frame, hence end - 1 in the printed frame range.
        const int64_t end = start + d.window.frameCount();
        std::printf("worst %g ms window: RMS %s dBFS from %.6f s to %.6f s (frames %lld to %lld) (tolerance %g dB)\n",
                    options.windowMs, decibels(d.window.rms()).c_str(), static_cast<double>(start) / sampleRate,
                    static_cast<double>(end) / sampleRate, static_cast<long long>(start),
                    static_cast<long long>(end - 1), options.windowToleranceDb);
        if (!within(d.window.rms(), options.windowToleranceDb)) {
            failures.emplace_back("the difference in a window is above its tolerance");
        }
    }

    if (d.first.frame < 0) {
        std::printf("first differing sample: none\n");
    } else {
        std::printf("first differing sample: frame %lld, channel %d: A %.9g, B %.9g\n",
                    static_cast<long long>(d.first.frame), d.first.channel, static_cast<double>(d.firstA),
                    static_cast<double>(d.firstB));
    }
    return failures;
}

int printVerdict(const std::vector<std::string>& failures) {
    if (failures.empty()) {
        std::printf("pass\n");
        return 0;
    }
    // Reasons are joined in the order they were found: shape mismatches first, then the
    // measurements.
    std::string verdict = failures[0];
    for (size_t i = 1; i < failures.size(); ++i) verdict += "; " + failures[i];
    std::printf("FAIL: %s\n", verdict.c_str());
    return 1;
}

}  // namespace

int runDiff(const std::vector<std::string>& args) {
    DiffOptions options;
    if (const std::optional<int> status = parseOptions(args, options)) return *status;
    // Image pairs go to compareImages, whose result is the exit status; only the audio path is
    // wrapped in the try below.
    if (isPngName(options.files[0])) return compareImages(options.image);
    try {
        media::AudioReader a(options.files[0]);
        media::AudioReader b(options.files[1]);
        const Difference difference = measureDifference(a, b, options);
        std::vector<std::string> failures = compareShapes(a, b, difference);
        for (std::string& failure : reportDifference(difference, options, a.sampleRate()))
            failures.push_back(std::move(failure));
        return printVerdict(failures);
    } catch (const std::exception& e) {
        // stdout is flushed first so the error appears after everything already printed.
        std::fflush(stdout);
        std::fprintf(stderr, "kvxhost diff: %s\n", e.what());
        return 2;
    }
}

}  // namespace kvxhost
