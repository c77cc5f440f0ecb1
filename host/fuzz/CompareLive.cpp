/*
 * Runs a differential check that plays each generated patch three ways and compares the results:
 * kvxhost run, kvxhost live on the dummy driver, and run again from live's recording. compareLive
 * hands out execution numbers to worker threads through an atomic counter. Each worker turns its
 * number into a seed and calls execute, which builds a plan, writes the inputs into a Scratch
 * folder and plays the three commands in order. execute then compares each planned output of run
 * with live, and of live with replay. Failing executions, and every execution when asked, get
 * their patch copied to a new kept folder together with the commands to replay it by hand.
 */
#include "CompareLive.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "AudioFile.h"
#include "ChildFiles.h"
#include "ChildProcess.h"
#include "FuzzPlan.h"
#include "ProcessGuard.h"
#include "RegularFile.h"

namespace kvxhost::fuzz {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a file whole; throws naming it.
void writeFile(const std::string& path, const void* data, size_t size) {
    // O_CLOEXEC keeps the descriptor out of programs that children started on other threads
    // execute.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && writeAll(fd, data, size);
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error(path + ": cannot write it: " + std::strerror(errno));
}

// One execution's folder in TMPDIR, and everything in it in the guard's care, so that an
// interrupted comparison leaves nothing behind; removed whole when done with.
class Scratch {
public:
    // The folder is made under TMPDIR, or under /tmp when TMPDIR is unset or empty. Making it and
    // registering it with the guard happen while a guard::InterruptsHeld is in scope.
    Scratch() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kvxhost-compare-XXXXXX";
        const guard::InterruptsHeld held;
        // mkdtemp rewrites the X's in place, so afterwards pattern holds the folder's actual path.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
        path_ = pattern;
        folders_.push_back(guard::Guarded::emptyFolder(path_));
    }
    // Removes the whole tree and ignores any error, so a destructor never throws.
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // A file or folder inside, by its name there, in the guard's care from now on (files
    // go before the folders that hold them).
    std::string file(const std::string& name) {
        // Registered before anything is written there, so a file counts as guarded from the moment
        // it is named.
        const std::string path = path_ + "/" + name;
        files_.push_back(guard::Guarded::temporaryFile(path));
        return path;
    }
    std::string folder(const std::string& name) {
        const std::string path = path_ + "/" + name;
        folders_.push_back(guard::Guarded::emptyFolder(path));
        return path;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<guard::Guarded> files_;
    std::vector<guard::Guarded> folders_;
};

struct Played {
    int status = 0;
    bool hung = false;
    std::string output;  // its standard output and error
    // A play passes only when it did not hang and exited normally with status 0.
    bool ok() const { return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    std::string how() const {
        // hung is checked first, so a play killed on time-out reports the time-out and not how the
        // killed child ended.
        if (hung) return "did not end within the time-out";
        if (WIFSIGNALED(status)) return "crashed with " + guard::signalText(WTERMSIG(status));
        return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
};

// kvxhost with `args`, its output into `outputFile`; ended, with its group, after
// `timeout` seconds.
Played play(std::vector<std::string> args, const std::string& outputFile, double timeout) {
    // The program name is prepended as the first argument.
    args.insert(args.begin(), "kvxhost");
    ChildOptions options;
    options.outputFile = outputFile;
    options.memoryLimitMiB = 0;  // a whole host, not library code alone
    ChildProcess child(std::move(args), options);
    Played played;
    // The time-out in seconds becomes a deadline on the child's clock, e.g. 2.5 gives a deadline
    // 2.5 s from now.
    const auto deadline = ChildProcess::Clock::now() + std::chrono::duration_cast<ChildProcess::Clock::duration>(
                                                           std::chrono::duration<double>(timeout));
    if (!child.waitUntil(deadline)) {
        played.hung = true;
        child.kill();
    }
    played.status = child.status();
    played.output = readFile(outputFile);
    return played;
}

// Trailing newlines are dropped, then the search moves back one newline per line. For "a\nb\nc\n"
// with 2 lines, the newlines at 3 and 1 are found and "b\nc" is returned. A text with fewer lines
// than asked is returned whole.
std::string lastLines(std::string text, size_t lines) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t at = text.size();
    for (; lines > 0; --lines) {
        at = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

std::string indented(const std::string& text, const std::string& indent) {
    std::string out = indent;
    // The indent goes at the start and after every newline, e.g. "x\ny" with "| " gives "| x\n|
    // y".
    for (const char c : text) out += c == '\n' ? "\n" + indent : std::string(1, c);
    return out;
}

// Where two renders of one audio file first differ, as bits (NaN included), or empty.
std::string audioDifference(const std::string& a, const std::string& b) {
    // Samples are compared by their bits, so a NaN equals a bit-identical NaN while 0.0 and -0.0
    // differ. Frames are counted from 0 and channels from 1 in the message.
    const media::AudioData x = media::readAudioFile(a);
    const media::AudioData y = media::readAudioFile(b);
    if (x.channels != y.channels || x.frames != y.frames)
        return std::to_string(x.frames) + " frames of " + std::to_string(x.channels) + " channel(s) against " +
               std::to_string(y.frames) + " of " + std::to_string(y.channels);
    for (int64_t f = 0; f < x.frames; ++f)
        for (int32_t c = 0; c < x.channels; ++c) {
            const float u = x.at(f, c), v = y.at(f, c);
            if (std::memcmp(&u, &v, sizeof u) == 0) continue;
            char text[160];
            std::snprintf(text, sizeof text, "first at sample %" PRId64 " of channel %d: %.9g against %.9g", f, c + 1,
                          static_cast<double>(u), static_cast<double>(v));
            return text;
        }
    return "";
}

// The first line where two texts differ, or empty.
std::string lineDifference(const std::string& a, const std::string& b, const char* first, const char* second) {
    // Lines are numbered from 1. When one text ends first, its side shows "(ends)".
    std::istringstream x(a), y(b);
    std::string u, v;
    for (size_t line = 1;; ++line) {
        const bool moreX = static_cast<bool>(std::getline(x, u));
        const bool moreY = static_cast<bool>(std::getline(y, v));
        if (!moreX && !moreY) return "";
        if (moreX && moreY && u == v) continue;
        return "first at line " + std::to_string(line) + ":\n  " + first + ": " + (moreX ? u : "(ends)") + "\n  " +
               second + ": " + (moreY ? v : "(ends)");
    }
}

// What differs between one output file of two plays, or empty.
std::string outputDifference(const std::string& name, const std::string& a, const std::string& b, const char* first,
                             const char* second) {
    const bool hasA = ::access(a.c_str(), F_OK) == 0, hasB = ::access(b.c_str(), F_OK) == 0;
    // Names the play whose file is missing: the first when a is missing or both are, and the
    // second when only b is.
    if (!hasA || !hasB) return std::string(hasA ? second : first) + " wrote no " + name;
    const auto ends = [&](const char* suffix) {
        // The name must be longer than the suffix, so a file named just ".wav" is not read as
        // audio.
        return name.size() > std::strlen(suffix) &&
               name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
    };
    // Audio as samples: a WAV file's header carries the time it was written (its peak chunk).
    if (ends(".wav")) {
        // A read error becomes a finding in the report instead of an exception.
        try {
            const std::string where = audioDifference(a, b);
            return where.empty() ? "" : "the audio differs, " + where;
        } catch (const std::exception& e) {
            return std::string("the audio could not be compared: ") + e.what();
        }
    }
    const std::string x = readFile(a), y = readFile(b);
    if (x == y) return "";
    if (ends(".jsonl") || ends(".csv")) return lineDifference(x, y, first, second);
    return "the files differ";
}

struct Outcome {
    bool failed = false;
    std::string report;
};

std::string formatSeconds(double seconds) {
    char text[32];
    // 17 significant digits give back the same double when parsed, so the duration passed to live
    // matches the plan exactly.
    std::snprintf(text, sizeof text, "%.17g", seconds);
    return text;
}

// The commands that play the kept patch each way, for the report.
std::string howToPlay(const ComparePlan& plan, const std::string& patch) {
    // These are the same arguments execute gives the three plays, with relative folders and
    // without -q, so the kept patch plays from inside its own folder.
    const std::string q = validate::shellQuote(patch);
    return "      kvxhost run " + q + " -o run --allow-nonfinite\n" + "      kvxhost live " + q +
           " --driver dummy --speed 0 --no-window --timeline --rate " +
           std::to_string(static_cast<int64_t>(plan.sampleRate)) + " --period " + std::to_string(plan.blockSize) +
           " --duration " + formatSeconds(static_cast<double>(plan.durationSamples) / plan.sampleRate) +
           " --capture live --record live.json\n      kvxhost run live.json -o replay --allow-nonfinite\n";
}

// A new folder for a kept execution in `folder`: never over anything there.
std::string keptFolder(const std::string& folder, uint64_t seed) {
    // Tries compare-live-SEED, then -2, -3 and so on. mkdir fails with EEXIST on a taken name, so
    // concurrent workers never share a folder; any other failure throws.
    for (int n = 1;; ++n) {
        const std::string path =
            folder + "/compare-live-" + std::to_string(seed) + (n == 1 ? "" : "-" + std::to_string(n));
        if (::mkdir(path.c_str(), 0755) == 0) return path;
        if (errno != EEXIST) throw std::runtime_error(path + ": cannot make the folder: " + std::strerror(errno));
    }
}

// Writes the patch text and then each planned file. Files with channels get a WAV with committed
// samples, and the others their raw bytes. The same call fills both the scratch folder and a kept
// folder.
void writeInputs(const ComparePlan& plan, const std::string& folder) {
    const std::string text = comparePatchText(plan);
    writeFile(folder + "/patch.json", text.data(), text.size());
    for (const CompareFile& file : plan.files) {
        const std::string path = folder + "/" + file.name;
        if (file.channels > 0) {
            media::WavWriter wav(path, file.channels, file.sampleRate);
            // The samples are interleaved, so 9600 samples over 2 channels are 4800 frames.
            wav.write(file.samples.data(), static_cast<int64_t>(file.samples.size()) / file.channels);
            wav.commit();
        } else {
            writeFile(path, file.bytes.data(), file.bytes.size());
        }
    }
}

Outcome execute(uint64_t seed, const CompareSettings& s, bool keep) {
    const ComparePlan plan = makeComparePlan(seed, s.targets);
    Outcome outcome;
    const std::string head = "seed " + std::to_string(seed) + " (" + plan.summary + ")";
    Scratch scratch;
    // Every input name is registered before writeInputs writes it.
    const std::string patch = scratch.file("patch.json");
    for (const CompareFile& file : plan.files) scratch.file(file.name);
    // What the plays write, in the guard's care before they write it.
    const auto outputsIn = [&](const std::string& name) {
        for (const std::string& output : plan.outputs) scratch.file(name + "/" + output);
        return scratch.folder(name);
    };
    const std::string runFolder = outputsIn("run"), liveFolder = outputsIn("live"), replayFolder = outputsIn("replay");
    const std::string recording = scratch.file("live.json");
    scratch.file("live-inputs.wav");
    writeInputs(plan, scratch.path());

    // The order matters: replay plays the recording that live writes.
    const std::vector<std::pair<const char*, std::vector<std::string>>> plays{
        {"run", {"run", patch, "-o", runFolder, "--allow-nonfinite"}},
        {"live",
         {"live", patch, "--driver", "dummy", "--speed", "0", "--no-window", "--timeline", "--rate",
          std::to_string(static_cast<int64_t>(plan.sampleRate)), "--period", std::to_string(plan.blockSize),
          "--duration", formatSeconds(static_cast<double>(plan.durationSamples) / plan.sampleRate), "--capture",
          liveFolder, "--record", recording, "-q"}},
        {"replay", {"run", recording, "-o", replayFolder, "--allow-nonfinite"}}};
    std::string findings;
    for (const auto& [name, args] : plays) {
        // Each play's standard output and error go to its own "name.out" in the scratch folder.
        const Played played = play(args, scratch.file(std::string(name) + ".out"), s.timeoutSeconds);
        if (!played.ok()) {
            findings += std::string("    ") + (std::string(name) == "replay" ? "the replay of the recording" : name) +
                        " " + played.how() + "; its output ends with:\n" +
                        indented(lastLines(played.output, 12), "      | ") + "\n";
            // Stops at the first failed play, and the output comparison below is then skipped.
            break;
        }
    }
    // Each output is checked both run against live and live against replay, so one output can add
    // two findings.
    if (findings.empty())
        for (const std::string& output : plan.outputs) {
            const std::string live =
                outputDifference(output, runFolder + "/" + output, liveFolder + "/" + output, "run", "live");
            if (!live.empty()) findings += "    " + output + ": live differs from run: " + live + "\n";
            const std::string replay =
                outputDifference(output, liveFolder + "/" + output, replayFolder + "/" + output, "live", "replay");
            if (!replay.empty()) findings += "    " + output + ": the replay differs from live: " + replay + "\n";
        }
    outcome.failed = !findings.empty();
    // A folder that cannot be kept adds a line to the report and does not throw.
    if (outcome.failed || keep) {
        outcome.report = (outcome.failed ? "DIFFERS: " : "agreed: ") + head + "\n" + findings;
        try {
            const std::string kept = keptFolder(s.folder, seed);
            writeInputs(plan, kept);
            outcome.report += "    patch: " + kept + "/patch.json; in that folder:\n" + howToPlay(plan, "patch.json");
        } catch (const std::exception& e) {
            outcome.report += std::string("    the patch could not be kept: ") + e.what() + "\n";
        }
    }
    return outcome;
}

}  // namespace

// Returns 1 when there is no module to play or when any execution differed, and 0 otherwise. With
// a seed to reproduce, it runs that one execution with keep set and prints its report whatever the
// outcome.
int compareLive(const CompareSettings& s) {
    if (s.targets.empty()) {
        std::fprintf(stderr, "kvxhost fuzz --compare-live: no module to play (every one was left out)\n");
        return 1;
    }
    std::string leftOut;
    for (const std::string& text : s.leftOut) leftOut += "\n  left out: " + text;
    if (s.reproduce) {
        std::printf("kvxhost fuzz --compare-live: the execution of seed %" PRIu64 "%s\n", *s.reproduce,
                    leftOut.c_str());
        std::fflush(stdout);
        const Outcome outcome = execute(*s.reproduce, s, true);
        std::fputs(outcome.report.c_str(), stdout);
        return outcome.failed ? 1 : 0;
    }
    std::printf("kvxhost fuzz --compare-live: seed %" PRIu64
                ", %zu module(s), %s with -j %d: each patch played by "
                "run, by live (dummy clock, speed 0) and by run from live's recording%s\n",
                s.seed, s.targets.size(),
                s.executions > 0 ? (std::to_string(s.executions) + " executions").c_str()
                                 : (formatSeconds(s.seconds) + " s").c_str(),
                s.jobs, leftOut.c_str());
    std::fflush(stdout);
    // The deadline is consulted only when executions is 0 or less.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
    std::atomic<int64_t> next{0};
    std::mutex mutex;
    std::vector<std::pair<int64_t, Outcome>> done;
    const auto worker = [&] {
        for (;;) {
            // The atomic increment hands each number to exactly one worker. With 3 executions and
            // 2 jobs, numbers 0 to 2 run, and the workers return on drawing 3 and 4.
            const int64_t n = next++;
            // In timed mode an execution started before the deadline runs to its end.
            if (s.executions > 0 ? n >= s.executions : Clock::now() >= deadline) return;
            Outcome outcome;
            // An exception is recorded as a failed outcome instead of ending the thread.
            try {
                outcome = execute(executionSeed(s.seed, static_cast<uint64_t>(n)), s, false);
            } catch (const std::exception& e) {
                outcome = {true, "could not compare seed " +
                                     std::to_string(executionSeed(s.seed, static_cast<uint64_t>(n))) + ": " + e.what() +
                                     "\n"};
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done.emplace_back(n, std::move(outcome));
        }
    };
    std::vector<std::thread> threads;
    // At least one worker runs even when jobs is 0 or negative.
    for (int j = 0; j < std::max(1, s.jobs); ++j) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    // Workers finish in any order, so results are sorted back into execution order before
    // printing.
    std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t failed = 0;
    for (const auto& [n, outcome] : done) {
        if (!outcome.failed) continue;
        ++failed;
        // Only failing reports are printed; with keep false, executions that agreed carry no
        // report.
        std::printf("execution %" PRId64 ": %s", n, outcome.report.c_str());
    }
    // done.size() counts every execution that was started and finished.
    std::printf("kvxhost fuzz --compare-live: %zu of %zu execution(s) differed (seed %" PRIu64 ")\n", failed,
                done.size(), s.seed);
    return failed > 0 ? 1 : 0;
}

}  // namespace kvxhost::fuzz
