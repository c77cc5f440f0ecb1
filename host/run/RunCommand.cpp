/*
 * Runs a patch offline from the command line. It reads options, loads the patch, and checks every
 * output destination against what the run reads before any folder is made. It then steps the
 * engine block by block, handing each block to the staged outputs while a throttled progress bar
 * draws on stderr. Warnings from the patch, from unpaced GUI instances, from the engine and from
 * non-finite audio are counted. A failing check returns 1 before outputs.commit, so the staged
 * outputs and the folders made for them are not kept. PatchInputError maps to status 2 and any
 * other exception to 1.
 */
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
#include "CommandLine.h"
#include "Destinations.h"
#include "Engine.h"
#include "EventLog.h"
#include "Library.h"
#include "MadeFolders.h"
#include "Patch.h"
#include "PatchOutputs.h"
#include "PatchReads.h"
#include "ProcessGuard.h"

namespace kvxhost {

namespace {

// Turns a linear peak into dBFS as 20·log10(peak): 1.0 gives "0.0 dBFS" and 0.5 gives "-6.0 dBFS".
// A zero or negative peak is answered before log10, which would give -inf or NaN there.
std::string decibels(float peak) {
    if (peak <= 0.0f) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

class Progress {
public:
    // The bar only appears when it was asked for and stderr is a terminal, so redirected stderr
    // never gets carriage-return lines.
    explicit Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}
    ~Progress() {
        // "\r\033[K" returns to the line start and clears it, so messages printed after the run do
        // not land on a half-drawn bar. This only happens if update ever drew.
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    void update(int64_t done, int64_t total, double sampleRate) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // Nothing is drawn in the first 300 ms after construction, so short runs show no bar, and
        // redraws come at most every 100 ms. last_ starts at the clock's epoch, so the first check
        // after 300 ms always passes.
        if (now - start_ < std::chrono::milliseconds(300) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        constexpr int width = 30;
        // For example, done 48000 of total 96000 gives 15 of 30 marks and 50%. max(total, 1) keeps
        // a zero total from dividing by zero.
        const int filled = static_cast<int>(width * done / std::max<int64_t>(total, 1));
        // "%.*s" prints the first `filled` characters of the 30 marks, and "%*s" pads with width −
        // filled spaces so the closing bracket stays put.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f / %.1f s", filled, "##############################",
                     width - filled, "", static_cast<int>(100 * done / std::max<int64_t>(total, 1)),
                     static_cast<double>(done) / sampleRate, static_cast<double>(total) / sampleRate);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool shown_ = false;
    // Set when the Progress is constructed, so the 300 ms delay counts from then and not from the
    // first update.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// Holds the parsed command line. The patch member carries the overrides (rate, block size, length,
// parameter values, library folders) that loadPatch applies over the patch file.
struct RunOptions {
    std::string patchFile;
    std::string folder = ".";
    engine::PatchOptions patch;
    bool realtime = false;
    bool allowNonfinite = false;
    bool failOnWarning = false;
    bool quiet = false;
};

// Reads the command line into options. Answers -1 to go on, else the exit status
// (0 after --help, 2 after a usage error, which it prints).
int parseArguments(const std::vector<std::string>& args, RunOptions& options) {
    CommandLine line("run", "PATCH.json [options]",
                     "Runs a patch offline and writes its outputs (WAV files, control tracks, an\n"
                     "event log, PNGs of its panel) into the output folder, all of them whole or\n"
                     "none at all: a run that fails writes nothing. The patch format is described\n"
                     "in share/doc/kvx/patch-format.md where kvx is installed (docs/ in its\n"
                     "sources), with the event log (event-log.md) and every command's page.",
                     "An output never goes over a file the run reads (the patch, its inputs, skins,\n"
                     "libraries and their descriptions), a library or a description, or anything\n"
                     "but a regular file, and stays inside the output folder by its real path (no\n"
                     "symbolic link leads it out); a patch whose outputs break this, or clash with\n"
                     "each other, is refused before anything runs, and folders made for it go again.\n"
                     "\n"
                     "exit status: 0 when the run finished and its outputs are in place; 1 when it\n"
                     "failed (the patch, a library, an output, NaN or infinite samples in an audio\n"
                     "output without --allow-nonfinite, or any warning with --fail-on-warning); 2 on\n"
                     "a usage error or a patch file that cannot be read as JSON (missing, too large,\n"
                     "nested too deep, not JSON); 128 + the signal when interrupted (130 for\n"
                     "Ctrl-C), having removed its temporary files\n");
    CLI::App& app = line.app();
    // Required positional, so CLI11 rejects a command line without a patch file as a usage error.
    app.add_option("PATCH.json", options.patchFile, "the patch to run")->required()->type_name("");
    app.add_option("-o,--output", options.folder,
                   "where the patch's output files go (default: the\ncurrent folder; created if missing)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](std::string& folder) { return folder.empty() ? std::string("expected a folder, not ''") : ""; }, ""));
    // allow_extra_args(false) makes each --lib-dir take a single folder; more folders need the
    // option repeated, which keeps the positional patch from being swallowed as a folder.
    app.add_option("--lib-dir", options.patch.libraryFolders,
                   "look for the patch's libraries here first (before its\n\"libraryPath\", its folder and the kvx "
                   "folder\nbeside kvxhost); may repeat")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(folderValidator());
    app.add_option("--sample-rate", options.patch.sampleRate, "run at this rate in place of the patch's")
        ->type_name("HZ")
        ->check(numberValidator("a sample rate from 1000 to 768000 Hz",
                                [](double hz) { return hz >= 1000 && hz <= 768000; }));
    app.add_option("--block-size", options.patch.blockSize, "run in blocks of this size in place of the patch's")
        ->type_name("N")
        ->check(wholeNumberValidator("a block size from 1 to 65536 samples", 1, 65536));
    app.add_option("--duration", options.patch.durationSeconds, "run this long in place of the patch's length")
        ->type_name("SEC")
        ->check(numberValidator("a length above 0 and at most a day, in seconds",
                                [](double s) { return s > 0 && s <= 24 * 3600; }));
    app.add_option("--set", options.patch.parameterValues,
                   "start the patch's parameter NAME at VALUE in place\nof its \"default\"; may repeat")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    app.add_flag("--realtime", options.realtime, "pace the run to the wall clock (as the patch's\n\"realtime\")");
    app.add_flag("--allow-nonfinite", options.allowNonfinite,
                 "keep audio outputs that hold NaN or infinite\nsamples (reported) instead of failing");
    app.add_flag("--fail-on-warning", options.failOnWarning,
                 "fail the run (exit 1, nothing written) when it gives\nany warning: a graphics problem "
                 "(a skin image\nmissing or refused, a font refused), a step that\nfound nothing to act on, a "
                 "menu left open, ...");
    app.add_flag("-q,--quiet", options.quiet, "print nothing but errors and warnings");
    const int status = line.parse(args);
    // A non-negative status means parsing ended the command: 0 after --help, 2 after a printed
    // usage error.
    if (status >= 0) return status;
    // The default library folder is appended only after a successful parse, so it comes after
    // every folder given with --lib-dir.
    options.patch.fallbackFolders.push_back(defaultLibraryFolder());
    return -1;
}

// Says which audio outputs hold NaN or infinite samples; answers how many do.
int reportNonFinite(const engine::Patch& patch, const engine::PatchOutputs& outputs, bool allowed) {
    int any = 0;
    // Counts outputs that hold bad samples, not samples. Two outputs with 5 and 1 bad samples
    // answer 2.
    for (size_t o = 0; o < patch.audioOutputs.size(); ++o) {
        const engine::PatchOutputs::NonFinite& n = outputs.nonFinite(o);
        if (n.count == 0) continue;
        ++any;
        const auto& output = patch.audioOutputs[o];
        // The "warning: " prefix appears only when such outputs are kept. Otherwise the lines are
        // errors, and the run returns 1 once this function returns.
        std::fprintf(stderr,
                     "kvxhost run: %s%s: %lld sample(s) are NaN or infinite, the first at frame %lld of %s "
                     "(channel %zu)\n",
                     allowed ? "warning: " : "", outputs.audioPath(o).c_str(), static_cast<long long>(n.count),
                     static_cast<long long>(n.frame), output.pins[n.channel].label.c_str(), n.channel);
    }
    // Printed once, after every offending output has been listed.
    if (any && !allowed)
        std::fputs("kvxhost run: nothing was written (--allow-nonfinite keeps such outputs)\n", stderr);
    return any;
}

void printSummary(const engine::Patch& patch, const std::string& patchFile, const engine::PatchOutputs& outputs,
                  const std::vector<media::OutputFile*>& images, double elapsed) {
    // For example, durationSamples 96000 at sampleRate 48000 gives 2.00 s.
    const double seconds = static_cast<double>(patch.durationSamples) / patch.sampleRate;
    // Which build played: a library found in another folder than meant is seen here.
    for (const std::string& library : engine::libraryFiles(patch)) std::printf("loaded %s\n", library.c_str());
    for (size_t o = 0; o < patch.audioOutputs.size(); ++o) {
        const int64_t nonFinite = outputs.nonFinite(o).count;
        std::printf("%s: %zu channel(s), %.2f s, peak %s%s\n", outputs.audioPath(o).c_str(),
                    patch.audioOutputs[o].pins.size(), seconds, decibels(outputs.peak(o)).c_str(),
                    nonFinite == 0 ? "" : (", " + std::to_string(nonFinite) + " NaN or infinite sample(s)").c_str());
    }
    for (const media::OutputFile* image : images) std::printf("%s: the panel's picture (PNG)\n", image->path().c_str());
    for (const auto& track : outputs.log().tracks())
        std::printf("%s: %lld value(s)\n", track.path.c_str(), static_cast<long long>(track.values));
    if (!patch.logFile.empty()) {
        std::string counts;
        // Joins the per-event counts as "n event" pairs separated by commas. The parentheses below
        // are added only when there is at least one pair.
        for (const auto& [event, n] : outputs.log().counts())
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + event;
        std::printf("%s: %lld events%s%s%s\n", outputs.log().path().c_str(),
                    static_cast<long long>(outputs.log().count()), counts.empty() ? "" : " (", counts.c_str(),
                    counts.empty() ? "" : ")");
    }
    // The speed ratio is seconds / elapsed: 2 s played in 0.5 s prints 4x. A zero elapsed prints
    // 0x instead of dividing by zero.
    std::printf("ran %.2f s of %s in %.3f s (%.0fx real time)\n", seconds, patchFile.c_str(), elapsed,
                elapsed > 0 ? seconds / elapsed : 0.0);
}

// Modules whose GUIs keep wall-clock time give other results unpaced than in a live host.
// Answers the number of warnings given.
size_t warnUnpaced(const engine::Patch& patch, bool realtime) {
    size_t warned = 0;
    // A paced run gives GUI time the same course as a live host, so nothing is warned.
    if (realtime) return warned;
    for (const engine::Instance& instance : patch.instances) {
        // Instances with a negative guiKind, or whose module does not keep GUI time, are skipped.
        if (instance.guiKind < 0 || !instance.module->guiKeepsTime) continue;
        ++warned;
        std::fprintf(stderr,
                     "kvxhost run: warning: %s: the GUI of \"%s\" keeps wall-clock time, and this run is not "
                     "paced: its timing will not be a live host's (set \"realtime\": true or use --realtime)\n",
                     instance.name.c_str(), instance.module->idUtf8.c_str());
    }
    return warned;
}

}  // namespace

int runRun(const std::vector<std::string>& args) {
    RunOptions options;
    const int parsed = parseArguments(args, options);
    // --help or a usage error ends the command here, before any file is touched.
    if (parsed >= 0) return parsed;
    try {
        guard::setActivity("reading the patch");
        const engine::Patch patch = engine::loadPatch(options.patchFile, options.patch);
        // The command-line flag can only switch pacing on; it cannot turn off a patch's own
        // "realtime".
        const bool realtime = options.realtime || patch.realtime;
        for (const auto& warning : patch.warnings) std::fprintf(stderr, "kvxhost run: warning: %s\n", warning.c_str());
        size_t warnings = patch.warnings.size() + warnUnpaced(patch, realtime);
        {
            // Before anything is made or run.
            media::Destinations destinations;
            // Every file the run reads is registered first, so checkOutputs can refuse any output
            // that would overwrite one of them. This happens before MadeFolders creates anything,
            // so a refused patch leaves no folders behind.
            engine::readsOfPatch(destinations, patch, options.patchFile);
            engine::checkOutputs(destinations, patch, options.folder);
        }
        media::MadeFolders folders;  // gone again unless the outputs are put in place
        folders.make(options.folder);
        // Outputs are built after the folder exists because they are staged inside it. The Engine
        // below takes their log, so the outputs must be created first.
        engine::PatchOutputs outputs(patch, options.folder, folders);

        guard::setActivity("loading the libraries of " + options.patchFile + " and creating its instances");
        engine::Engine engine(patch, outputs.log());
        engine.setRealtime(realtime);
        engine.setImageFolder(options.folder);
        Progress progress(!options.quiet);
        guard::setActivity("running " + options.patchFile);
        const auto started = std::chrono::steady_clock::now();
        // Each block the engine steps is written out before the next step. The progress position
        // is engine.position() against the patch's total samples.
        while (engine.step()) {
            outputs.writeBlock(engine);
            progress.update(engine.position(), patch.durationSamples, patch.sampleRate);
        }
        guard::setActivity("releasing the instances of " + options.patchFile);
        engine.finish();
        // Elapsed time includes finish(), so releasing the instances counts toward the reported
        // speed.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (const auto& warning : engine.warnings())
            std::fprintf(stderr, "kvxhost run: warning: %s\n", warning.c_str());
        warnings += engine.warnings().size();

        const int nonFinite = reportNonFinite(patch, outputs, options.allowNonfinite);
        // This returns before commit, so neither the outputs nor the folders' keep() take effect.
        if (nonFinite > 0 && !options.allowNonfinite) return 1;
        // Non-finite outputs reach this line only when allowed, and then each counts as one
        // warning toward --fail-on-warning.
        warnings += static_cast<size_t>(nonFinite);
        if (options.failOnWarning && warnings > 0) {
            std::fprintf(stderr,
                         "kvxhost run: %zu warning(s) and --fail-on-warning: the run failed, nothing was written\n",
                         warnings);
            return 1;
        }
        guard::setActivity("putting the outputs in place");
        // keep() follows a successful commit. If commit throws, the folders are never kept.
        outputs.commit(engine.images());
        folders.keep();
        if (!options.quiet) printSummary(patch, options.patchFile, outputs, engine.images(), elapsed);
        return 0;
    } catch (const engine::PatchInputError& e) {
        std::fprintf(stderr, "kvxhost run: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxhost run: %s\n", e.what());
        return 1;
    }
}

}  // namespace kvxhost
