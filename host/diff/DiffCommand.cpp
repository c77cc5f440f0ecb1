#include "DiffCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "AudioFile.h"

namespace kvxhost {

namespace {

constexpr double defaultToleranceDb = -50.0;

void printUsage(FILE* to) {
    std::fputs(
        "usage: kvxhost diff A.wav B.wav [--tolerance-db DB]\n"
        "\n"
        "Compares two renders (any format libsndfile reads) sample by sample and prints\n"
        "the RMS of the difference in dBFS (full scale 1.0), the peak difference and the\n"
        "first differing sample; frames and channels count from 0.\n"
        "\n"
        "  --tolerance-db DB   the highest difference RMS that passes (default -50;\n"
        "                      -inf asks for identical samples)\n"
        "\n"
        "exit status: 0 when the difference is within the tolerance and the files have the\n"
        "same channel count, sample rate and length; 1 when they differ beyond it or in\n"
        "shape (the common part is still compared); 2 on a usage or file error\n",
        to);
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "kvxhost diff: %s\n", what.c_str());
    std::fputs("usage: kvxhost diff A.wav B.wav [--tolerance-db DB] (kvxhost diff --help for more)\n", stderr);
    return 2;
}

bool parseDecibels(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && !std::isnan(value);
}

std::string decibels(double amplitude) {
    if (amplitude == 0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(amplitude));
    return text;
}

// Two samples are the same when equal, or both NaN: a render compared with itself passes.
bool sameSample(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

int runDiff(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    double toleranceDb = defaultToleranceDb;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        } else if (arg == "--tolerance-db" || arg.rfind("--tolerance-db=", 0) == 0) {
            std::string value;
            if (arg.size() > 14) {
                value = arg.substr(15);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return usageError("--tolerance-db needs a value in dB, e.g. --tolerance-db -60");
            }
            if (!parseDecibels(value, toleranceDb)) {
                return usageError("--tolerance-db expects a number of dB (e.g. -60), not '" + value + "'");
            }
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    if (files.size() != 2) {
        return usageError("expected two audio files, got " + std::to_string(files.size()));
    }

    media::AudioData a;
    media::AudioData b;
    try {
        a = media::readAudioFile(files[0]);
        b = media::readAudioFile(files[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxhost diff: %s\n", e.what());
        return 2;
    }

    std::vector<std::string> failures;  // for the verdict, in the order printed
    const int32_t channels = std::min(a.channels, b.channels);
    const int64_t frames = std::min(a.frames, b.frames);
    if (a.channels != b.channels) {
        std::printf("channel counts differ: A has %d, B has %d; comparing channels 0 to %d\n", a.channels, b.channels,
                    channels - 1);
        failures.emplace_back("the channel counts differ");
    }
    if (a.sampleRate != b.sampleRate) {
        std::printf("sample rates differ: A at %g Hz, B at %g Hz; comparing sample by sample\n", a.sampleRate,
                    b.sampleRate);
        failures.emplace_back("the sample rates differ");
    }
    if (a.frames != b.frames) {
        std::printf("lengths differ: A has %lld frames, B has %lld; comparing the first %lld\n",
                    static_cast<long long>(a.frames), static_cast<long long>(b.frames),
                    static_cast<long long>(frames));
        failures.emplace_back("the lengths differ");
    }

    double sumOfSquares = 0;
    double peak = 0;
    int64_t peakFrame = -1;
    int32_t peakChannel = -1;
    int64_t firstFrame = -1;
    int32_t firstChannel = -1;
    int64_t nanFrame = -1;  // a NaN against a number: a difference without a size
    int32_t nanChannel = -1;
    for (int64_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            const float x = a.at(f, c);
            const float y = b.at(f, c);
            if (sameSample(x, y)) continue;
            if (firstFrame < 0) {
                firstFrame = f;
                firstChannel = c;
            }
            const double d = std::fabs(static_cast<double>(x) - static_cast<double>(y));
            if (std::isnan(d)) {
                if (nanFrame < 0) {
                    nanFrame = f;
                    nanChannel = c;
                }
                continue;
            }
            sumOfSquares += d * d;
            if (d > peak) {
                peak = d;
                peakFrame = f;
                peakChannel = c;
            }
        }
    }
    const int64_t count = frames * channels;
    const double rms = count > 0 ? std::sqrt(sumOfSquares / static_cast<double>(count)) : 0.0;
    const double rmsDb = rms == 0 ? -INFINITY : 20.0 * std::log10(rms);
    const bool withinTolerance = nanFrame < 0 && rmsDb <= toleranceDb;

    if (count == 0) {
        std::printf("difference RMS: none (no samples in common)\n");
    } else if (nanFrame >= 0) {
        std::printf("difference RMS: nan (tolerance %g dB)\n", toleranceDb);
        std::printf("NaN in one file only: first at frame %lld, channel %d\n", static_cast<long long>(nanFrame),
                    nanChannel);
    } else {
        std::printf("difference RMS: %s dBFS (tolerance %g dB)\n", decibels(rms).c_str(), toleranceDb);
    }
    if (peakFrame < 0) {
        std::printf("peak difference: 0\n");
    } else {
        std::printf("peak difference: %.9g (%s dBFS) at frame %lld, channel %d\n", peak, decibels(peak).c_str(),
                    static_cast<long long>(peakFrame), peakChannel);
    }
    if (firstFrame < 0) {
        std::printf("first differing sample: none\n");
    } else {
        std::printf("first differing sample: frame %lld, channel %d: A %.9g, B %.9g\n",
                    static_cast<long long>(firstFrame), firstChannel, static_cast<double>(a.at(firstFrame, firstChannel)),
                    static_cast<double>(b.at(firstFrame, firstChannel)));
    }

    if (!withinTolerance) failures.emplace_back("the difference is above the tolerance");
    if (!failures.empty()) {
        std::string verdict = failures[0];
        for (size_t i = 1; i < failures.size(); ++i) verdict += "; " + failures[i];
        std::printf("FAIL: %s\n", verdict.c_str());
        return 1;
    }
    std::printf("pass\n");
    return 0;
}

}  // namespace kvxhost
