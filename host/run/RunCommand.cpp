#include "RunCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "AudioFile.h"
#include "Engine.h"
#include "EventLog.h"
#include "Patch.h"

namespace kvxhost {

namespace {

void printUsage(FILE* to) {
    std::fputs(
        "usage: kvxhost run PATCH.json [-o DIR] [--lib-dir DIR]... [--realtime] [--quiet]\n"
        "\n"
        "Runs a patch offline and writes its outputs (WAV files, an event log) into DIR\n"
        "(default: the current folder), each whole or not at all.\n"
        "  -o, --output DIR  where the patch's output files go (created if missing)\n"
        "  --lib-dir DIR     also look for libraries named in the patch here (before the\n"
        "                    kvx folder beside kvxhost)\n"
        "  --realtime        pace the run to the wall clock (as the patch's \"realtime\")\n"
        "  --quiet           print nothing but errors\n",
        to);
}

// build/bin/kvxhost -> build/kvx, where the build puts the libraries.
std::string defaultLibraryFolder() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kvx";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/kvx";
}

void makeFolders(const std::string& folder) {
    std::string partial;
    size_t start = 0;
    while (start <= folder.size()) {
        const size_t slash = folder.find('/', start);
        partial = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
        if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            throw std::runtime_error(folder + ": cannot create the output folder: " + std::strerror(errno));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

std::string outputPath(const std::string& folder, const std::string& file) {
    return !file.empty() && file[0] == '/' ? file : folder + "/" + file;
}

std::string decibels(float peak) {
    if (peak <= 0.0f) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}
    ~Progress() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    void update(int64_t done, int64_t total, double sampleRate) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(300) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        constexpr int width = 30;
        const int filled = static_cast<int>(width * done / std::max<int64_t>(total, 1));
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f / %.1f s", filled, "##############################",
                     width - filled, "", static_cast<int>(100 * done / std::max<int64_t>(total, 1)),
                     static_cast<double>(done) / sampleRate, static_cast<double>(total) / sampleRate);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

struct RunOptions {
    std::string patchFile;
    std::string folder = ".";
    run::PatchOptions patch;
    bool realtime = false;
    bool quiet = false;
};

// Reads the command line into options. Answers -1 to go on, else the exit status
// (0 after --help, 2 after a usage error, which it prints).
int parseArguments(const std::vector<std::string>& args, RunOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= args.size()) throw std::invalid_argument(std::string(option) + " needs a value");
            return args[++i];
        };
        try {
            if (a == "-o" || a == "--output") {
                options.folder = value("-o");
            } else if (a == "--lib-dir") {
                options.patch.libraryFolders.push_back(value("--lib-dir"));
            } else if (a == "--realtime") {
                options.realtime = true;
            } else if (a == "--quiet" || a == "-q") {
                options.quiet = true;
            } else if (a == "--help" || a == "-h") {
                printUsage(stdout);
                return 0;
            } else if (!a.empty() && a[0] == '-') {
                throw std::invalid_argument("unknown option " + a);
            } else if (options.patchFile.empty()) {
                options.patchFile = a;
            } else {
                throw std::invalid_argument("one patch at a time (got " + options.patchFile + " and " + a + ")");
            }
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "kvxhost run: %s\n\n", e.what());
            printUsage(stderr);
            return 2;
        }
    }
    if (options.patchFile.empty()) {
        std::fputs("kvxhost run: name a patch file\n\n", stderr);
        printUsage(stderr);
        return 2;
    }
    options.patch.libraryFolders.push_back(defaultLibraryFolder());
    return -1;
}

// The patch's output files, each opened before the run so that a bad path fails before
// any work, and each put in place whole only by commit().
struct Outputs {
    std::unique_ptr<run::EventLog> log;
    std::vector<std::unique_ptr<media::WavWriter>> writers;
    std::vector<float> peaks;  // per audio output, for the summary

    Outputs(const run::Patch& patch, const std::string& folder) : peaks(patch.audioOutputs.size(), 0.0f) {
        log = patch.logFile.empty() ? std::make_unique<run::EventLog>()
                                    : std::make_unique<run::EventLog>(outputPath(folder, patch.logFile));
        for (const auto& output : patch.audioOutputs)
            writers.push_back(std::make_unique<media::WavWriter>(outputPath(folder, output.file),
                                                                 static_cast<int32_t>(output.pins.size()),
                                                                 static_cast<int32_t>(std::lround(patch.sampleRate))));
    }

    // Appends the block the engine has just run to each audio output, interleaved.
    void writeBlock(const run::Patch& patch, const run::Engine& engine) {
        const int32_t count = engine.lastBlockCount();
        for (size_t o = 0; o < patch.audioOutputs.size(); ++o) {
            const auto& pins = patch.audioOutputs[o].pins;
            interleaved_.resize(static_cast<size_t>(count) * pins.size());
            for (size_t c = 0; c < pins.size(); ++c) {
                const float* buffer = engine.audioBuffer(pins[c]);
                for (int32_t s = 0; s < count; ++s) {
                    const float v = buffer[s];
                    interleaved_[static_cast<size_t>(s) * pins.size() + c] = v;
                    peaks[o] = std::max(peaks[o], std::fabs(v));
                }
            }
            writers[o]->write(interleaved_.data(), count);
        }
    }

    void commit() {
        for (auto& writer : writers) writer->commit();
        log->commit();
    }

private:
    std::vector<float> interleaved_;
};

void printSummary(const run::Patch& patch, const std::string& patchFile, const Outputs& outputs, double elapsed) {
    const double seconds = static_cast<double>(patch.durationSamples) / patch.sampleRate;
    for (size_t o = 0; o < patch.audioOutputs.size(); ++o)
        std::printf("%s: %zu channel(s), %.2f s, peak %s\n", outputs.writers[o]->path().c_str(),
                    patch.audioOutputs[o].pins.size(), seconds, decibels(outputs.peaks[o]).c_str());
    if (!patch.logFile.empty()) {
        std::string counts;
        for (const auto& [event, n] : outputs.log->counts())
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + event;
        std::printf("%s: %lld events%s%s%s\n", outputs.log->path().c_str(),
                    static_cast<long long>(outputs.log->count()), counts.empty() ? "" : " (", counts.c_str(),
                    counts.empty() ? "" : ")");
    }
    std::printf("ran %.2f s of %s in %.3f s (%.0fx real time)\n", seconds, patchFile.c_str(), elapsed,
                elapsed > 0 ? seconds / elapsed : 0.0);
}

}  // namespace

int runRun(const std::vector<std::string>& args) {
    RunOptions options;
    const int parsed = parseArguments(args, options);
    if (parsed >= 0) return parsed;
    try {
        const run::Patch patch = run::loadPatch(options.patchFile, options.patch);
        makeFolders(options.folder);
        Outputs outputs(patch, options.folder);

        run::Engine engine(patch, *outputs.log);
        engine.setRealtime(options.realtime || patch.realtime);
        Progress progress(!options.quiet);
        const auto started = std::chrono::steady_clock::now();
        while (engine.step()) {
            outputs.writeBlock(patch, engine);
            progress.update(engine.position(), patch.durationSamples, patch.sampleRate);
        }
        engine.finish();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (const auto& warning : engine.warnings())
            std::fprintf(stderr, "kvxhost run: warning: %s\n", warning.c_str());

        outputs.commit();
        if (!options.quiet) printSummary(patch, options.patchFile, outputs, elapsed);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxhost run: %s\n", e.what());
        return 1;
    }
}

}  // namespace kvxhost
