// kvxhost fuzz: the parent side. It reads each library's description, then fuzzes each
// module in a child process of its own (this executable again, with --child), -j at a
// time, sharing the time box among them. A failed module's execution is planned again
// here from its seed, reduced (steps removed a chunk at a time, each candidate run in a
// child of its own and kept when it fails the same way) and written as a patch.
#include "FuzzCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Child.h"
#include "ChildFiles.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "CompareLive.h"
#include "Execution.h"
#include "FuzzChild.h"
#include "FuzzPlan.h"
#include "Library.h"
#include "OutputFile.h"
#include "ProcessGuard.h"
#include "RegularFile.h"
#include "ScratchFile.h"

namespace kvxhost {

namespace {

using validate::shellQuote;
using validate::splitTabs;

using fuzz::Plan;

// The command's help text, handed to CommandLine by runFuzz.
const char* const description =
    "Fuzzes every module of the libraries for a while: each module in a child process\n"
    "of its own, running executions one after another, each a patch drawn from a seed\n"
    "(the same seed gives the same patch) and run by the engine as `kvxhost run` runs\n"
    "it: sample rates from 8000 to 192000 Hz, block sizes 1 to 4096, random values on\n"
    "every input and GUI pin (NaN, infinities and extremes among them), values at every\n"
    "sample of a stretch, MIDI, audio input levels, and on a GUI that draws, pointer,\n"
    "wheel, hover, popup and context menu sequences. A failure is a crash, a sanitizer\n"
    "report or any other unexpected end of the child, a hang, an allocation, lock or\n"
    "sleep inside a processor's runBlock (the real-time watch), an instance that\n"
    "cannot be created or run, NaN or infinite audio from an execution whose values\n"
    "were all finite and ordinary, or a process the library started and left running.\n"
    "Each module prints what it did when it ends (a line\n"
    "every few seconds while it runs: executions, per second, failures, and the pins and\n"
    "gestures its executions have touched); a failure prints its seed when it is found,\n"
    "and once the time box is over it is reduced to the fewest steps that still fail the\n"
    "same way, and written as a patch `kvxhost run` replays.";

// Printed after the option list; the exit statuses it lists are the ones runFuzz returns.
const char* const notes =
    "-d is the time the modules are fuzzed, shared among them (-j at a time); the\n"
    "reduction of the failures comes after it, all of them together within\n"
    "--reduce-time (a hang's candidate may take --timeout more), so a run ends within\n"
    "the two. A patch is written under a new name in the -o folder, never over a file.\n"
    "Ctrl-C ends the run with a summary of what was fuzzed and found so far.\n"
    "\n"
    "exit status: 0 when every module fuzzed clean, 1 when any failed (or a library\n"
    "could not be read), 2 for a usage error, 128 + the signal when interrupted\n";

// Seconds a child's result file may go without growing before runChildProcess counts the child as
// hung.
constexpr double defaultTimeout = 60.0;
// Seconds shared by all the reductions that follow the time box.
constexpr double defaultReduceTime = 120.0;

// Holds both the user's options and the ones a parent passes to a child. runFuzz chooses the mode
// in order: child, then compareLive, then reproduce, then fuzzing.
struct Options {
    std::vector<std::string> libraries;
    // 0 until parseOptions replaces it with the core count, or with 1 if that count is unknown.
    int jobs = 0;
    std::string durationText = "30s";
    // Set from durationText after parsing; the default matches "30s".
    double seconds = 30;
    // In child mode this holds the module seed the parent passed with --seed.
    uint64_t seed = 0;
    std::optional<uint64_t> reproduce;
    std::string folder = ".";
    std::vector<std::string> modules;
    double timeoutSeconds = defaultTimeout;
    double reduceSeconds = defaultReduceTime;
    uint64_t memoryMiB = defaultChildMemoryMiB;
    // Child mode.
    bool child = false;
    std::string moduleId;
    std::string resultPath;
    std::string scratchPatch;
    std::string checkPatch;
    bool wild = false;
    // --compare-live (CompareLive.h)
    bool compareLive = false;
    int64_t executions = 0;
};

// "30s", "5m", "1h", "1.5m" or plain seconds; negative when it is not one.
double parseDuration(const std::string& text) {
    // A whole or decimal number with an optional unit letter: "1.5m" matches with m[1] = "1.5" and
    // m[3] = "m", and gives 90. A sign, an exponent or a space makes the whole match fail, which
    // gives -1.
    static const std::regex form(R"(([0-9]+(\.[0-9]+)?)(s|m|h)?)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return -1;
    const double n = std::strtod(m[1].str().c_str(), nullptr);
    const std::string unit = m[3].str();
    // No unit means seconds.
    return n * (unit == "m" ? 60 : unit == "h" ? 3600 : 1);
}

// Returns the parser's status, a usage error or help, when it is 0 or more. Returns -1 when the
// command should go on, after filling in the values derived from the parsed ones.
int parseOptions(const std::vector<std::string>& args, Options& o, CommandLine& line) {
    CLI::App& app = line.app();
    app.add_option("LIB.kvx", o.libraries, "the libraries whose modules to fuzz")->type_name("");
    app.add_option("-j,--jobs", o.jobs, "modules fuzzed at once (default: the number of cores)")
        ->type_name("N")
        ->check(wholeNumberValidator("a number of jobs from 1 to 256", 1, 256));
    app.add_option("-d,--duration", o.durationText, "how long the whole run fuzzes: 30s, 5m, 1h (default 30s)")
        ->type_name("TIME")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Only times above 0 and up to a week pass: "0s" gives 0 and text that does not
                // parse gives -1, so both are rejected.
                const double s = parseDuration(text);
                return s > 0 && s <= 7 * 24 * 3600
                           ? std::string()
                           : "expected a time above 0 and at most a week, such as 30s, 5m or 1h, not '" + text + "'";
            },
            ""));
    // Kept so it can be asked afterwards whether --seed was given, because 0 is a valid seed.
    CLI::Option* seed =
        app.add_option(
               "--seed", o.seed,
               "seed of the run (default: a new one, printed); the\nsame seed gives the same executions, in order")
            ->type_name("N")
            ->check(unsignedValidator("a whole number from 0 to 18446744073709551615"));
    app.add_option("--reproduce", o.reproduce,
                   "run the execution of this seed (as a failure prints\nit) in this process, no child, for a "
                   "debugger")
        ->type_name("SEED")
        ->check(unsignedValidator("a whole number from 0 to 18446744073709551615"));
    app.add_option("-o,--output", o.folder, "where a failure's patch is written (default: the\ncurrent folder)")
        ->type_name("DIR")
        ->check(folderValidator());
    app.add_option("--module", o.modules, "fuzz only the modules with this ID (pattern); may\nrepeat")
        ->type_name("ID")
        ->allow_extra_args(false);
    app.add_option("--timeout", o.timeoutSeconds,
                   "time one execution may take before it counts as\nhung, in seconds (default 60)")
        ->type_name("SEC")
        ->check(numberValidator("a positive number of seconds", [](double s) { return std::isfinite(s) && s > 0; }));
    app.add_option("--reduce-time", o.reduceSeconds,
                   "time allowed to reduce the run's failures, all together,\nafter -d, in seconds (default 120; 0 "
                   "writes them\nunreduced)")
        ->type_name("SEC")
        ->check(numberValidator("a number of seconds from 0", [](double s) { return std::isfinite(s) && s >= 0; }));
    app.add_option("--memory-limit", o.memoryMiB, memoryLimitHelp())
        ->type_name("MIB")
        ->check(wholeNumberValidator("a number of MiB from 0 (no limit) to 1048576", 0, 1 << 20));
    app.add_flag("--compare-live", o.compareLive,
                 "compare hosts in place of fuzzing: each execution a\npatch of several of the modules, played by "
                 "run, by\nlive on the dummy clock and by run from live's\nrecording, which must agree sample for "
                 "sample and\nline for line; a difference keeps the patch in -o");
    app.add_option("--executions", o.executions, "with --compare-live: this many executions in place\nof -d")
        ->type_name("N")
        ->check(wholeNumberValidator("a number of executions from 1 to 1000000", 1, 1000000));
    // The child's side, started by the parent: not for users.
    app.add_flag("--child", o.child)->group("");
    app.add_option("--module-id", o.moduleId)->group("");
    app.add_option("--result", o.resultPath)->group("");
    app.add_option("--scratch", o.scratchPatch)->group("");
    app.add_option("--check-patch", o.checkPatch)->group("");
    app.add_flag("--wild", o.wild)->group("");
    const int status = line.parse(args);
    if (status >= 0) return status;
    o.seconds = parseDuration(o.durationText);
    // hardware_concurrency may report 0, hence the floor of 1.
    if (o.jobs == 0) o.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // A new run seed from two random_device draws, the first shifted left by 20 bits and XORed
    // with the second. It is printed at the start so the run can be repeated.
    if (seed->count() == 0) o.seed = (static_cast<uint64_t>(std::random_device{}()) << 20) ^ std::random_device{}();
    return -1;
}

// A file that is missing or cannot be read gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last lines of a text, without its final line break.
std::string tail(std::string text, size_t lines) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Each pass moves at back to the previous line break; running out of breaks returns the whole
    // text. With "a\nb\nc\n" and 2 lines, the text is trimmed to "a\nb\nc", breaks are found at 3
    // and then 1, and the result is "b\nc".
    size_t at = text.size();
    for (; lines > 0; --lines) {
        at = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

// How one child went: what its result file says and how it ended.
struct ChildRun {
    // One entry per non-empty line of the result file, split into its tab-separated fields.
    std::vector<std::vector<std::string>> lines;
    bool hung = false;
    int status = 0;
    std::string errors;  // its standard error
    double seconds = 0;
    std::string strays;  // what the library left running, in words; empty: nothing

    // Searches from the end, so it returns the latest line with the tag: for EXEC, the execution
    // that was running when the child ended.
    const std::vector<std::string>* last(const char* tag) const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if ((*it)[0] == tag) return &*it;
        return nullptr;
    }
    // The failure as compared during reduction ("crashed with SIGSEGV", "hang",
    // "nonfinite", ...); empty when it passed.
    std::string failure() const {
        // Checked in order of precedence. A hang beats everything, a FAIL kind comes before the
        // handler's CRASH line, and that comes before the wait status, so a crash the handler
        // reported and then re-raised reads the same as one caught by the wait status alone.
        if (hung) return "hang";
        if (const auto* fail = last("FAIL"); fail != nullptr && fail->size() >= 2) return (*fail)[1];
        if (const auto* crash = last("CRASH"); crash != nullptr && crash->size() >= 2)
            return "crashed with " + guard::signalText(std::atoi((*crash)[1].c_str()));
        if (WIFSIGNALED(status)) return "crashed with " + guard::signalText(WTERMSIG(status));
        // A nonzero exit whose standard error contains "Sanitizer" counts as a sanitizer report;
        // any other nonzero exit is named by its status.
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return errors.find("Sanitizer") != std::string::npos
                       ? "sanitizer report"
                       : "ended with exit status " + std::to_string(WEXITSTATUS(status));
        // A zero exit with neither DONE nor PASS means the child stopped before it finished.
        if (last("DONE") == nullptr && last("PASS") == nullptr) return "ended before it was done";
        // What was left running counts only when nothing else failed.
        if (!strays.empty()) return "processes left running";
        return "";
    }
    // Builds the FAIL message, then what was left running, and, only when there is no FAIL line,
    // the last 20 lines of standard error, each indented with "      | ".
    std::string message() const {
        const auto* fail = last("FAIL");
        std::string text = fail != nullptr && fail->size() >= 3 ? (*fail)[2] : "";
        if (!strays.empty()) text += (text.empty() ? "" : "\n") + strays;
        const std::string err = tail(errors, 20);
        if (fail == nullptr && !err.empty()) {
            std::string indented;
            size_t start = 0;
            while (start < err.size()) {
                const size_t end = err.find('\n', start);
                indented += "\n      | " + err.substr(start, end == std::string::npos ? end : end - start);
                if (end == std::string::npos) break;
                start = end + 1;
            }
            text += "its standard error ends with:" + indented;
        }
        return text;
    }
};

// Runs `kvxhost fuzz --child <args>`; a child whose result file does not grow for the
// timeout is hung (each execution writes a line as it starts).
ChildRun runChildProcess(std::vector<std::string> args, double timeoutSeconds, uint64_t memoryMiB,
                         const std::function<void(const std::string&)>& onProgress = {}) {
    const ScratchFile results("kvxhost-fuzz", "results");
    const ScratchFile errors("kvxhost-fuzz", "stderr");
    // "kvxhost fuzz --child --result FILE" goes in front of the caller's arguments.
    args.insert(args.begin(), {"kvxhost", "fuzz", "--child", "--result", results.path()});
    const auto started = std::chrono::steady_clock::now();
    ChildOptions childOptions;
    childOptions.outputFile = errors.path();
    childOptions.memoryLimitMiB = memoryMiB;
    ChildProcess child(std::move(args), childOptions);
    ChildRun run;
    // size starts at -1, so the first stat that succeeds counts as growth and restarts the hang
    // clock.
    off_t size = -1;
    auto progress = std::chrono::steady_clock::now();
    // Polls about every 20 milliseconds; the loop ends when waitUntil reports that the child has
    // ended, or when the child is killed as hung.
    while (!child.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
        struct stat st {};
        if (::stat(results.path().c_str(), &st) == 0 && st.st_size != size) {
            size = st.st_size;
            progress = std::chrono::steady_clock::now();
        }
        // onProgress is given the path, not the lines, and reads the growing file itself.
        if (onProgress) onProgress(results.path());
        // The hang clock counts time since the file last changed size, not since the child
        // started. With a 60 s timeout, a long run that keeps writing EXEC lines is never hung,
        // but a single execution that writes nothing for more than 60 s after its EXEC line is.
        if (std::chrono::steady_clock::now() - progress > std::chrono::duration<double>(timeoutSeconds)) {
            run.hung = true;
            child.kill();
            break;
        }
    }
    // Read after the loop, so a killed child's status is included too.
    run.status = child.status();
    run.strays = child.straysText();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::istringstream in(readFile(results.path()));
    // Empty lines are skipped, so every stored line is non-empty.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) run.lines.push_back(splitTabs(line));
    run.errors = readFile(errors.path());
    return run;
}

// One module to fuzz. runFuzz makes one for each wanted module of each library it can read.
struct Target {
    std::string library;  // absolute
    ModuleDescription module;
};

// Drops the folder and the last extension: "/x/Tickwen.kvx" gives "Tickwen", and "a.b.kvx" gives
// "a.b".
std::string fileStem(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Every character other than a letter, a digit, '-' or '_' becomes '_', so an ID cannot add
// folders to the patch's name; "a/b c" gives "a_b_c".
std::string safeName(const std::string& text) {
    std::string out;
    for (char c : text) out += isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return out;
}

// A new file in the folder: never over one that is there.
std::string writePatch(const std::string& folder, const std::string& base, const std::string& text) {
    // Tries base.json, then base-2.json, base-3.json and so on. lstat makes a symbolic link, even
    // a dangling one, count as a name already taken.
    for (int n = 1;; ++n) {
        const std::string path = folder + "/" + base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue;
        media::OutputFile file(path);
        if (!writeAll(file.descriptor(), text.data(), text.size()))
            throw std::runtime_error(path + ": cannot write the patch: " + strerror(errno));
        file.commit();
        return path;
    }
}

// The new complete lines of a growing file, each time asked.
class LineTail {
public:
    explicit LineTail(std::string path) : path_(std::move(path)) {}
    // Reopens the file on every call and reads on from the end of the last whole line returned.
    std::vector<std::vector<std::string>> next() {
        std::vector<std::vector<std::string>> lines;
        std::ifstream in(path_, std::ios::binary);
        in.seekg(offset_);
        std::string line;
        while (std::getline(in, line)) {
            // A last line without its line break is left for the next call, and the offset does
            // not move past it.
            if (in.eof()) break;  // not whole yet
            // +1 for the line break that getline removed.
            offset_ += static_cast<std::streamoff>(line.size() + 1);
            if (!line.empty()) lines.push_back(splitTabs(line));
        }
        return lines;
    }

private:
    std::string path_;
    std::streamoff offset_ = 0;
};

// One module of the run: what it did so far and how it ended.
struct ModuleRun {
    // Points into runFuzz's targets vector, which is not resized after the records are made.
    const Target* target = nullptr;
    std::string name;  // "Tickwen: Tickwen"
    // waiting until a worker takes it, running while its child runs, then clean or failed;
    // reduction leaves it as it is.
    enum class State { waiting, running, clean, failed } state = State::waiting;
    // Counted from EXEC lines while the child runs, then replaced by DONE's count, or by the
    // failed execution's index + 1.
    uint64_t executions = 0;
    std::string coverage;  // "pins 3 of 3, no gestures"
    std::string failure;   // as compared during reduction
    uint64_t seed = 0;     // of the failed execution
    bool draws = false;
    // Set only when the result file has both an EXEC and a DRAWS line and the failure is not
    // "processes left running". Only these records get a seed, a reproduce command and a
    // reduction.
    bool reducible = false;
};

std::string coverageText(const std::vector<std::string>& cover) {
    // A COVER line with fewer than five fields gives empty text, and callers then keep the
    // previous coverage.
    if (cover.size() < 5) return std::string();
    std::string text = "pins " + cover[1] + " of " + cover[2];
    // COVER 3 5 0 0 gives "pins 3 of 5, no gestures (no panel)"; COVER 3 5 2 7 gives "pins 3 of 5,
    // gestures 2 of 7".
    text += cover[4] == "0" ? ", no gestures (no panel)" : ", gestures " + cover[3] + " of " + cover[4];
    return text;
}

// What the run says as it goes, one line or block at a time from any worker, and what it
// says when it is interrupted: a summary of the modules so far.
class Reporter {
public:
    explicit Reporter(uint64_t seed) : seed_(seed) {}

    // Uses the same mutex as the record changes, so lines from different workers never interleave.
    void say(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    // After any module's state changed: the note the guard prints on an interrupt.
    void update(const std::vector<ModuleRun>& runs) {
        const std::lock_guard<std::mutex> lock(mutex_);
        guard::setInterruptNote(summary(runs, true));
    }

    // A worker changes its module's record under the lock the note reads every record under.
    template <class Change>
    void change(Change&& change) {
        const std::lock_guard<std::mutex> lock(mutex_);
        change();
    }

    // Modules still running count as cut short and waiting ones as not fuzzed. A failure with a
    // seed gets a reproduce command, with its ID and library quoted for the shell.
    std::string summary(const std::vector<ModuleRun>& runs, bool interrupted) const {
        int clean = 0, failed = 0, running = 0, waiting = 0;
        uint64_t executions = 0;
        std::string failures;
        for (const ModuleRun& r : runs) {
            executions += r.executions;
            switch (r.state) {
                case ModuleRun::State::clean: ++clean; break;
                case ModuleRun::State::running: ++running; break;
                case ModuleRun::State::waiting: ++waiting; break;
                case ModuleRun::State::failed:
                    ++failed;
                    failures += "  " + r.name + ": " + r.failure +
                                (r.reducible ? ", seed " + std::to_string(r.seed) + " (kvxhost fuzz --module " +
                                                   shellQuote(r.target->module.idUtf8) + " --reproduce " +
                                                   std::to_string(r.seed) + " " + shellQuote(r.target->library) + ")"
                                             : std::string()) +
                                "\n";
                    break;
            }
        }
        // The fixed buffer holds only the one-line header; the failure lines are appended as a
        // string afterwards, so their length is not limited by the buffer.
        char text[512];
        std::snprintf(text, sizeof text,
                      "kvxhost fuzz: %s%d of %zu module(s) failed, %d clean%s%s (seed %" PRIu64 ", %" PRIu64
                      " executions)\n",
                      interrupted ? "interrupted: so far " : "", failed, runs.size(), clean,
                      running > 0 ? (", " + std::to_string(running) + " cut short").c_str() : "",
                      waiting > 0 ? (", " + std::to_string(waiting) + " not fuzzed").c_str() : "", seed_, executions);
        return text + failures;
    }

private:
    uint64_t seed_;
    std::mutex mutex_;
};

class Fuzzer {
public:
    // Keeps references only, so the options, reporter and records must outlive it. Each worker
    // calls fuzz on a different record.
    Fuzzer(const Options& o, Reporter& reporter, std::vector<ModuleRun>& runs)
        : o_(o), reporter_(reporter), runs_(runs) {}

    // Fuzzes one module for its share of the time box: a line every few seconds, and its
    // end (clean, or the failure with its seed) as soon as it is known.
    void fuzz(ModuleRun& m, double seconds) {
        const Target& t = *m.target;
        // The module seed depends on the run seed, the library and the module ID, so the same
        // --seed gives each module the same executions, whatever order the workers take the
        // modules in.
        const uint64_t moduleSeed = validate::moduleSeed(o_.seed, t.library, t.module.idUtf8);
        const ScratchFile patch("kvxhost-fuzz", "patch");
        char share[32];
        // Passed to the child as seconds with three decimals and at least 0.001. The child's -d
        // check accepts only a time above 0, and "0.000s" would fail it.
        std::snprintf(share, sizeof share, "%.3f", std::max(seconds, 0.001));
        setState(m, ModuleRun::State::running);
        // Made on the first progress call, since the results path is known only then.
        std::unique_ptr<LineTail> tail;
        const auto started = std::chrono::steady_clock::now();
        auto lastSaid = started;
        // Called on every poll, about every 20 ms, adding new EXEC lines to the count under the
        // lock. It prints a line at most every 3 seconds, always with 0 failures, because a
        // failing child writes FAIL and returns.
        const auto progress = [&](const std::string& results) {
            if (tail == nullptr) tail = std::make_unique<LineTail>(results);
            uint64_t executions = 0;
            std::string coverage;
            for (const auto& line : tail->next()) {
                if (line[0] == "EXEC") ++executions;
                if (line[0] == "COVER") coverage = coverageText(line);
            }
            reporter_.change([&] {
                m.executions += executions;
                if (!coverage.empty()) m.coverage = coverage;
            });
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSaid < std::chrono::seconds(3)) return;
            lastSaid = now;
            // At least 3 seconds have passed by here, since lastSaid starts at started, so the
            // division is never by zero.
            const double elapsed = std::chrono::duration<double>(now - started).count();
            char text[512];
            std::snprintf(text, sizeof text, "  %s: %" PRIu64 " executions so far, %.1f per second, 0 failures%s%s\n",
                          m.name.c_str(), m.executions, static_cast<double>(m.executions) / elapsed,
                          m.coverage.empty() ? "" : ", ", m.coverage.c_str());
            reporter_.say(text);
            reporter_.update(runs_);
        };
        const ChildRun run =
            runChildProcess({"--module-id", t.module.idUtf8, "--seed", std::to_string(moduleSeed), "--duration",
                             std::string(share) + "s", "--scratch", patch.path(), t.library},
                            o_.timeoutSeconds, o_.memoryMiB, progress);
        reporter_.change([&] {
            if (const auto* cover = run.last("COVER")) m.coverage = coverageText(*cover);
            m.failure = run.failure();
        });
        // An empty failure means failure() found DONE or PASS, and a fuzzing child writes DONE,
        // whose execution count replaces the one gathered from the EXEC lines.
        if (m.failure.empty()) {
            const auto* done = run.last("DONE");
            const double n = std::atof((*done)[1].c_str());
            // DONE's fields are executions and seconds; its slowest seed and time are read only
            // when all five fields are there.
            const double s = std::max(1e-9, std::atof((*done)[2].c_str()));
            reporter_.change([&] { m.executions = static_cast<uint64_t>(n); });
            char text[768];
            std::snprintf(text, sizeof text,
                          "%s: clean, %.0f executions in %.1f s (%.1f per second; %s; the slowest, seed %s, %s s)\n",
                          m.name.c_str(), n, s, n / s, m.coverage.c_str(), done->size() >= 5 ? (*done)[3].c_str() : "?",
                          done->size() >= 5 ? (*done)[4].c_str() : "?");
            setState(m, ModuleRun::State::clean);
            reporter_.say(text);
            return;
        }
        std::string report = m.name + ": FAILED: " + m.failure;
        // The last EXEC line names the execution that was running when the child failed, since
        // each one is written before it runs.
        const auto* exec = run.last("EXEC");
        const auto* draws = run.last("DRAWS");
        // What a library left running is its own doing at load or later, whichever execution
        // the run ended in: there is nothing to reduce.
        reporter_.change(
            [&] { m.reducible = exec != nullptr && draws != nullptr && m.failure != "processes left running"; });
        if (!m.reducible) {
            setState(m, ModuleRun::State::failed);
            reporter_.say(report + "\n    " + run.message() + "\n");
            return;
        }
        reporter_.change([&] {
            m.seed = std::strtoull((*exec)[2].c_str(), nullptr, 10);
            // Executions are numbered from 0, so execution 4 failing means 5 were run.
            m.executions = std::strtoull((*exec)[1].c_str(), nullptr, 10) + 1;
            m.draws = (*draws)[1] == "1";
        });
        report += " in execution " + (*exec)[1] + ", seed " + (*exec)[2] + "\n";
        if (const auto* where = run.last("WHERE"); where != nullptr && where->size() >= 2)
            report += "    in " + (*where)[1] + "\n";
        const std::string message = run.message();
        if (!message.empty()) {
            std::string indented = "    ";
            for (char c : message) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
            report += indented + "\n";
        }
        // The debugger command repeats the failed execution by its own seed, not the module seed.
        report += "    in this process, for a debugger: kvxhost fuzz --module " + shellQuote(t.module.idUtf8) +
                  " --reproduce " + std::to_string(m.seed) + " " + shellQuote(t.library) + "\n";
        setState(m, ModuleRun::State::failed);
        reporter_.say(report);
    }

    // After the time box: the failure reduced until `deadline`, and written as a patch.
    void reduceAndWrite(const ModuleRun& m, std::chrono::steady_clock::time_point deadline) {
        const Target& t = *m.target;
        // Draws the failed plan again from its seed with the same draws value the child reported.
        // Since the same seed gives the same patch, this is the plan the child ran.
        Plan plan = fuzz::makePlan(m.seed, t.library, t.module, m.draws);
        std::string report = m.name + ": the failure of seed " + std::to_string(m.seed) + "\n";
        report += reduce(plan, m.failure, deadline);
        try {
            const std::string path =
                writePatch(o_.folder,
                           safeName(fileStem(t.library) + "-" + t.module.idUtf8) + "-" + std::to_string(m.seed),
                           fuzz::patchText(plan));
            // A real-time watch failure is replayed without the watch, so the fuzz command above
            // is the one that shows it. A wild plan needs --allow-nonfinite, because its values
            // are not all finite.
            report += "    patch: " + path + "\n      replay: kvxhost run " + shellQuote(path) + " -o DIR" +
                      (m.failure == "real-time watch" ? " (it plays the patch without the watch; the command "
                                                        "above watches)"
                       : plan.wild                    ? " --allow-nonfinite (its values are not all finite)"
                                                      : "") +
                      "\n";
        } catch (const std::exception& e) {
            report += std::string("    the patch could not be written: ") + e.what() + "\n";
        }
        reporter_.say(report);
    }

private:
    void setState(ModuleRun& m, ModuleRun::State state) {
        reporter_.change([&] { m.state = state; });
        reporter_.update(runs_);
    }

    std::string failureOf(const Plan& plan, const ScratchFile& patch) {
        {
            // Scoped, so the stream is closed and the patch is complete on disk before the child
            // reads it.
            std::ofstream out(patch.path(), std::ios::trunc);
            out << fuzz::patchText(plan);
        }
        // Each candidate runs in a fresh child in check-patch mode, so a crash or hang ends only
        // that child. --wild is added for a wild plan, where NaN or infinite output is allowed.
        std::vector<std::string> args{"--check-patch", patch.path()};
        if (plan.wild) args.push_back("--wild");
        args.push_back(plan.library);
        return runChildProcess(args, o_.timeoutSeconds, o_.memoryMiB).failure();
    }

    // Ends the plan with the block its last step lands in, when it still fails so.
    void shorten(Plan& plan, const std::string& failure, const ScratchFile& patch, int& candidates) {
        int64_t last = 0;
        for (const fuzz::Step& s : plan.steps)
            for (const fuzz::Entry& e : s.entries) last = std::max(last, e.sample);
        // Rounds the last entry's sample up to the end of its block: an entry at sample 1000 with
        // blocks of 256 gives (1000 / 256 + 1) × 256 = 1024.
        const int64_t shorter = (last / plan.blockSize + 1) * plan.blockSize;
        // Nothing to try when the rounded length is no shorter than the plan.
        if (shorter >= plan.durationSamples) return;
        Plan candidate = plan;
        candidate.durationSamples = shorter;
        ++candidates;
        if (failureOf(candidate, patch) == failure) plan = std::move(candidate);
    }

    // Removes a chunk of steps at a time, keeping each removal after which the plan still
    // fails the same way, halving the chunks down to one step.
    void removeChunks(Plan& plan, const std::string& failure, const ScratchFile& patch, int& candidates,
                      std::chrono::steady_clock::time_point deadline) {
        const auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
        // Chunks start at half the steps, and at least 1. With 10 steps, a pass first tries
        // removing steps 0–4, then 5–9, then chunks of 2, then of 1.
        for (size_t chunk = std::max<size_t>(1, plan.steps.size() / 2); timeLeft() && !plan.steps.empty();) {
            bool removed = false;
            for (size_t at = 0; at < plan.steps.size() && timeLeft();) {
                Plan candidate = plan;
                const auto from = candidate.steps.begin() + static_cast<std::ptrdiff_t>(at);
                candidate.steps.erase(from,
                                      from + static_cast<std::ptrdiff_t>(std::min(chunk, plan.steps.size() - at)));
                ++candidates;
                // A kept removal leaves at where it is, because the following steps have shifted
                // into that place; a rejected one moves on by a chunk.
                if (failureOf(candidate, patch) == failure) {
                    plan = std::move(candidate);
                    removed = true;
                } else {
                    at += chunk;
                }
            }
            // Ends after a pass with single steps that removes nothing. A single-step pass that
            // does remove something is run again.
            if (chunk == 1 && !removed) break;
            if (chunk > 1) chunk /= 2;
        }
    }

    // Delta debugging: cut the length after the last step, remove chunks of steps, then of
    // the entries left, and cut the length again. Leaves plan as the shortest found.
    std::string reduce(Plan& plan, const std::string& failure, std::chrono::steady_clock::time_point deadline) {
        // Counted before anything is removed, for the final report.
        const size_t steps = plan.steps.size(), entries = plan.entryCount();
        if (o_.reduceSeconds <= 0) return "    not reduced (--reduce-time 0)\n";
        const auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
        if (!timeLeft()) return "    not reduced: the run's --reduce-time was spent on the failures before it\n";
        const ScratchFile patch("kvxhost-fuzz", "candidate");
        // Starts at 1 to count the check run just below.
        int candidates = 1;
        // The unreduced plan is first run alone. The child ran earlier executions in the same
        // process before this one, so alone it may pass, or fail another way; then nothing is
        // reduced.
        const std::string again = failureOf(plan, patch);
        if (again != failure)
            return "    not reduced: run alone, the execution " +
                   (again.empty() ? std::string("passed") : "failed otherwise (" + again + ")") + "\n";
        shorten(plan, failure, patch, candidates);
        removeChunks(plan, failure, patch, candidates, deadline);
        // Then the entries of the steps left, one by one: the value that does it.
        if (timeLeft() && plan.entryCount() > plan.steps.size()) {
            std::vector<fuzz::Step> single;
            for (const fuzz::Step& step : plan.steps)
                for (const auto& e : step.entries) single.push_back({{e}});
            Plan split = plan;
            split.steps = std::move(single);
            removeChunks(split, failure, patch, candidates, deadline);
            if (split.entryCount() < plan.entryCount()) plan = std::move(split);
        }
        // Shortened once more, since removing entries may have moved the last one earlier.
        if (timeLeft()) shorten(plan, failure, patch, candidates);
        char text[256];
        // The runs count includes every candidate, the first check run among them; the report
        // notes when --reduce-time stopped the reduction.
        std::snprintf(text, sizeof text,
                      "    reduced from %zu steps (%zu timeline entries) to %zu (%zu entries, %" PRId64
                      " samples) in %d runs%s\n",
                      steps, entries, plan.steps.size(), plan.entryCount(), plan.durationSamples, candidates,
                      timeLeft() ? "" : ", stopped by --reduce-time");
        return text;
    }

    const Options& o_;
    Reporter& reporter_;
    std::vector<ModuleRun>& runs_;
};

// With no --module every module is wanted; otherwise a module is wanted when its ID equals, or
// matches, any of the given patterns.
bool moduleWanted(const Options& o, const std::string& id) {
    if (o.modules.empty()) return true;
    for (const std::string& p : o.modules)
        if (p == id || validate::patternMatches(p, id, "")) return true;
    return false;
}

// Puts the working folder in front of a relative path; if getcwd fails, the path is returned as
// given.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// Runs each target's plan for the seed in this process, printing its size first. Returns 1 if any
// execution failed; a crash ends this process, as no child is there to catch it.
int reproduce(const Options& o, const std::vector<Target>& targets) {
    int status = 0;
    for (const Target& t : targets) {
        // One each: the plan's file is gone once read (runPlan), and the module may end this
        // process while it runs.
        const ScratchFile patch("kvxhost-fuzz", "reproduce");
        // guiDraws is asked again, as the child asks it, so the plan matches what a child drew
        // from the same seed.
        const Plan plan = fuzz::makePlan(*o.reproduce, t.library, t.module, fuzz::guiDraws(t.library, t.module));
        std::printf("kvxhost fuzz: %s: %s: execution of seed %" PRIu64
                    " in this process (pid %d): %zu steps, %zu "
                    "timeline entries, %" PRId64 " samples at %g Hz in blocks of %d\n",
                    fileStem(t.library).c_str(), t.module.idUtf8.c_str(), *o.reproduce, static_cast<int>(getpid()),
                    plan.steps.size(), plan.entryCount(), plan.durationSamples, plan.sampleRate, plan.blockSize);
        std::fflush(stdout);
        const fuzz::Verdict verdict = fuzz::runPlan(plan, patch.path(), true);
        if (verdict.failed()) {
            std::printf("  FAILED: %s: %s\n", verdict.kind.c_str(), verdict.message.c_str());
            status = 1;
        } else {
            std::printf("  passed\n");
        }
    }
    return status;
}

// The modules whose hosting differs by design are left out, said so.
int compareLive(const Options& o, const std::vector<Target>& targets) {
    fuzz::CompareSettings s;
    try {
        for (const Target& t : targets) {
            // A module whose GUI keeps wall-clock time is listed as left out and not compared.
            if (t.module.guiKeepsTime) {
                s.leftOut.push_back(fileStem(t.library) + ": " + t.module.idUtf8 +
                                    " (its GUI keeps wall-clock time, which no two plays share)");
                continue;
            }
            // guiDraws may throw for a library; any error ends the comparison with status 1 before
            // it starts.
            s.targets.push_back({t.library, t.module, fuzz::guiDraws(t.library, t.module)});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxhost fuzz: %s\n", e.what());
        return 1;
    }
    s.seed = o.seed;
    s.executions = o.executions;
    s.seconds = o.seconds;
    s.jobs = o.jobs;
    s.folder = o.folder;
    s.timeoutSeconds = o.timeoutSeconds;
    s.reproduce = o.reproduce;
    return fuzz::compareLive(s);
}

}  // namespace

// Returns 0 when clean, 1 for any failure or unreadable library, and 2 for usage errors. The order
// is: child mode, then reading the libraries, then --compare-live, then --reproduce, then fuzzing.
int runFuzz(const std::vector<std::string>& args) {
    CommandLine line("fuzz", "LIB.kvx... [-j N] [-d TIME] [--seed S] [--reproduce SEED] [-o DIR]", description, notes);
    Options o;
    const int parsed = parseOptions(args, o, line);
    if (parsed >= 0) return parsed;
    if (o.child) {
        // A child needs exactly one library and a result path; anything else is refused with
        // status 2.
        if (o.libraries.size() != 1 || o.resultPath.empty()) {
            std::fputs("kvxhost fuzz --child: needs --result FILE and one library\n", stderr);
            return 2;
        }
        fuzz::ChildSettings s;
        s.library = o.libraries[0];
        s.moduleId = o.moduleId;
        s.moduleSeed = o.seed;
        s.seconds = o.seconds;
        s.resultPath = o.resultPath;
        s.scratchPatch = o.scratchPatch;
        s.checkPatch = o.checkPatch;
        s.wild = o.wild;
        return fuzz::runChild(s);
    }
    if (o.libraries.empty()) return line.usageError("expected at least one library (LIB.kvx)");

    bool unreadable = false;
    std::vector<Target> targets;
    for (const std::string& given : o.libraries) {
        try {
            // An unreadable library is reported and skipped, the others are still fuzzed, and the
            // exit status becomes 1.
            refuseIfNotRegular(given, "library");
            const std::string library = absolutePath(given);
            for (const ModuleDescription& m : readDescription(library))
                if (moduleWanted(o, m.idUtf8)) targets.push_back({library, m});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvxhost fuzz: %s\n", e.what());
            unreadable = true;
        }
    }
    // No match is a usage error only when every library was read, since an unreadable one might
    // have held a matching module.
    if (!o.modules.empty() && targets.empty() && !unreadable)
        return line.usageError("no module matches --module " + o.modules.front());
    if (o.executions > 0 && !o.compareLive)
        return line.usageError("--executions counts the executions of --compare-live");
    if (o.compareLive) return std::max(compareLive(o, targets), unreadable ? 1 : 0);
    if (o.reproduce) {
        try {
            return std::max(reproduce(o, targets), unreadable ? 1 : 0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvxhost fuzz: %s\n", e.what());
            return 1;
        }
    }

    // No more jobs than modules, and at least one.
    const int jobs = std::min<int>(o.jobs, std::max<int>(1, static_cast<int>(targets.size())));
    // Each module gets seconds × jobs / modules, so modules fuzzed jobs at a time fill the
    // duration: -d 60s with -j 4 and 8 modules gives 30 s each, in two rounds of four.
    const double share = targets.empty() ? 0 : o.seconds * jobs / static_cast<double>(targets.size());
    std::printf("kvxhost fuzz: seed %" PRIu64
                ", %zu module(s), %s with -j %d (%.1f s each), then the failures "
                "reduced within %g s\n",
                o.seed, targets.size(), o.durationText.c_str(), jobs, share, o.reduceSeconds);
    std::fflush(stdout);
    Reporter reporter(o.seed);
    // Sized once and never resized, because the workers and the reporter hold references into it,
    // and each record holds a pointer into targets.
    std::vector<ModuleRun> runs(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        runs[i].target = &targets[i];
        runs[i].name = fileStem(targets[i].library) + ": " + targets[i].module.idUtf8;
    }
    reporter.update(runs);
    // Workers take indices atomically, so each module is fuzzed by exactly one worker, in the
    // order the indices are taken.
    std::atomic<size_t> next{0};
    Fuzzer fuzzer(o, reporter, runs);
    const auto worker = [&] {
        for (size_t i; (i = next++) < targets.size();) {
            try {
                fuzzer.fuzz(runs[i], share);
            } catch (const std::exception& e) {
                // A module whose fuzz call throws is marked failed without a seed; reducible stays
                // false, so it is not reduced.
                reporter.change([&] {
                    runs[i].failure = e.what();
                    runs[i].state = ModuleRun::State::failed;
                });
                reporter.say(runs[i].name + ": " + e.what() + "\n");
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    // The time box is over: the failures are reduced, all within --reduce-time, each given
    // an even share of what is left when it starts.
    std::vector<const ModuleRun*> failed;
    // Only failures with a seed are reduced; those without one are already reported and only
    // counted at the end.
    for (const ModuleRun& r : runs)
        if (r.state == ModuleRun::State::failed && r.reducible) failed.push_back(&r);
    const auto reduceEnd =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.reduceSeconds));
    for (size_t i = 0; i < failed.size(); ++i) {
        const auto now = std::chrono::steady_clock::now();
        // Each failure's deadline is an even share of the time left when its reduction starts.
        // With 120 s and 3 failures, the first gets 40 s; if it finishes after 10 s, the other two
        // share 110 s, 55 s each. Once the end has passed, the deadline is now and reduce reports
        // the time as spent.
        const auto deadline = now + (reduceEnd > now ? (reduceEnd - now) / static_cast<int64_t>(failed.size() - i)
                                                     : std::chrono::steady_clock::duration::zero());
        try {
            fuzzer.reduceAndWrite(*failed[i], deadline);
        } catch (const std::exception& e) {
            reporter.say(failed[i]->name + ": the failure could not be reduced: " + e.what() + "\n");
        }
    }
    // The interrupt note is cleared before the final summary is printed.
    guard::setInterruptNote("");
    size_t failures = 0;
    // Counts every failed module, those that could not be reduced or that threw included.
    for (const ModuleRun& r : runs) failures += r.state == ModuleRun::State::failed ? 1 : 0;
    std::fputs(reporter.summary(runs, false).c_str(), stdout);
    return failures > 0 || unreadable ? 1 : 0;
}

}  // namespace kvxhost
