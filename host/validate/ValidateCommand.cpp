// kvxhost validate: the parent side. It reads each library's module description,
// then runs the checks in child processes (this executable again, with --child): one
// for the library as a whole and one per described module, so that a crash or a hang
// is that module's failure and the run goes on. It gathers the children's result
// files into one report (and, with --json, a machine-readable one).
#include "ValidateCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "Checks.h"
#include "Child.h"
#include "ChildFiles.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "DescriptionSchema.h"
#include "Destinations.h"
#include "JsonText.h"
#include "Library.h"
#include "OutputFile.h"
#include "ProcessGuard.h"
#include "Random.h"
#include "RegularFile.h"
#include "ScratchFile.h"
#include "Trace.h"

namespace kvxhost {

namespace {

using validate::shellQuote;
using validate::splitTabs;

using validate::ChildSettings;
using validate::Random;

const char* const description =
    "Checks plug-in libraries through their binary interface: the factory and its\n"
    "registrations, every described module and kind created and released repeatedly,\n"
    "queryInterface and reference counting, the description against the library (pins\n"
    "accepted and refused), processing over block sizes 1 to 4096 and sample rates 8000\n"
    "to 192000 Hz with random valid events (guard samples, unwritten outputs, NaN and\n"
    "infinity), buffers left unbound or rebound to null, GUI pin traffic, host\n"
    "references given back, and the real-time rules: no allocation, lock or sleep in\n"
    "the audio thread's calls. Drawn GUIs are driven through recording graphics\n"
    "services (graphics/*): their faces, layout, rendering at sizes from 0 x 0 to very\n"
    "large (every object released, clips balanced), random pointer, wheel and hover\n"
    "input (no NaN, no capture kept) and popup menus completed chosen, cancelled and\n"
    "late; image controls once per generated in-memory skin. graphics/drawing renders\n"
    "them with the real drawing services at several sizes and 2x, and fails a GUI that\n"
    "draws outside its rectangle, draws different pixels twice or keeps a drawing\n"
    "object past render. processor/syscalls catches system calls that can block (I/O,\n"
    "waits, sleeps, memory mapping) on the audio thread; processor/cost reports the time\n"
    "per sample (see --budget-ns-per-sample); processor/denormals fails subnormal output\n"
    "and a processor twice as slow with subnormal input. module/concurrency runs the\n"
    "processor on a thread of its own while the GUI side is flooded, and fails a lost or\n"
    "reordered message. Each module runs in a child process of its own (-j at once), so a\n"
    "crash or a hang is reported as its failure.";

const char* const notes =
    "A report never goes over a library or a description, anything but a regular\n"
    "file (a FIFO, a device), or an existing file that is not a report of the same\n"
    "kind, and its folder must exist; such a path is a usage error before anything\n"
    "runs: name a new file, or an earlier report to replace.\n"
    "\n"
    "exit status: 0 when every check passed (or was skipped), 1 when any failed, 2 for\n"
    "a usage error, 128 + the signal when interrupted (130 for Ctrl-C), having ended\n"
    "its child processes and removed its temporary files\n";

constexpr double defaultTimeout = 60.0;

// A check pattern of the --disable-file, with why it is disabled and where it was read.
struct Disabled {
    std::string pattern;
    std::string reason;
    int line = 0;
};

struct Options {
    std::vector<std::string> libraries;
    uint64_t seed = 0;
    int strictness = 2;
    double budgetNsPerSample = 0;
    std::vector<std::string> skip;
    std::vector<std::string> only;
    std::vector<std::string> modules;
    double timeoutSeconds = defaultTimeout;
    uint64_t memoryMiB = defaultChildMemoryMiB;
    std::string jsonPath;
    std::string junitPath;
    std::string tracePath;
    bool list = false;
    std::string disableFile;
    std::vector<Disabled> disabled;
    int jobs = 0;  // children at once; 0: one per core
    int repeat = 1;
    bool shuffle = false;
    // Child mode.
    bool child = false;
    bool libraryChecks = false;
    std::string moduleId;
    std::string resultPath;
    std::string traceEvents;
};

struct Outcome {
    std::string library;
    std::string module;  // empty: the library as a whole
    std::string check;
    std::string status;  // PASS, FAIL, SKIP
    std::string message;
    double seconds = 0;  // how long the check ran
    std::vector<validate::Figure> figures{};
    int round = 1;  // of --repeat
};

// Reads the command line; -1 to go on, else the exit status (help, a usage error).
int parseOptions(const std::vector<std::string>& args, Options& o, CommandLine& line) {
    CLI::App& app = line.app();
    app.add_option("LIB.kvx", o.libraries, "the libraries to check")->type_name("");
    CLI::Option* seed = app.add_option("--seed", o.seed,
                                       "seed of the random blocks, events and values (default: a\n"
                                       "new one, printed); the same seed repeats a run exactly")
                            ->type_name("N")
                            ->check(unsignedValidator("a whole number from 0 to 18446744073709551615"));
    app.add_option("--strictness", o.strictness, "1 quick, 2 default, 3 exhaustive (more rounds, rates\nand sizes)")
        ->type_name("L")
        ->check(wholeNumberValidator("1, 2 or 3", 1, 3));
    app.add_option("--skip", o.skip,
                   "skip checks or modules whose name matches (shell\npattern, e.g. 'processor/realtime', 'gui/*',\n"
                   "'My Quorve'); may repeat")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    app.add_option("--only", o.only, "run only the checks that match; may repeat")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    app.add_option("--module", o.modules, "validate only the modules with this ID (pattern);\nmay repeat")
        ->type_name("ID")
        ->allow_extra_args(false);
    app.add_option("--disable-file", o.disableFile,
                   "checks not to run, one pattern a line (as --skip) with the\nreason after '#', which the "
                   "reports give; a pattern\nthat matches nothing is an error")
        ->type_name("FILE");
    app.add_option("--timeout", o.timeoutSeconds,
                   "time allowed to each child process before it counts\nas hung, in seconds (default 60)")
        ->type_name("SEC")
        ->check(numberValidator("a positive number of seconds", [](double s) { return std::isfinite(s) && s > 0; }));
    app.add_option("--memory-limit", o.memoryMiB, memoryLimitHelp())
        ->type_name("MIB")
        ->check(wholeNumberValidator("a number of MiB from 0 (no limit) to 1048576", 0, 1 << 20));
    app.add_option("--budget-ns-per-sample", o.budgetNsPerSample,
                   "fail a processor whose time per sample over the\nprocessing sweep is above N nanoseconds")
        ->type_name("N")
        ->check(
            numberValidator("a positive number of nanoseconds", [](double n) { return std::isfinite(n) && n > 0; }));
    app.add_option("--json", o.jsonPath, "write a machine-readable report")->type_name("FILE");
    app.add_option("--junit", o.junitPath, "write a JUnit XML report, for CI systems")->type_name("FILE");
    app.add_option("--trace", o.tracePath,
                   "write a Chrome trace (Perfetto, chrome://tracing): each\nchild and check, and the first calls of "
                   "each check into\nthe library, timed")
        ->type_name("FILE");
    app.add_flag("--list", o.list, "print the names of the checks and exit");
    app.add_option("-j,--jobs", o.jobs,
                   "child processes run at once (default: one per core); the\nreport is the same, in the same order")
        ->type_name("N")
        ->check(wholeNumberValidator("a whole number from 1 to 256", 1, 256));
    app.add_option("--repeat", o.repeat, "run everything N times, for findings that come and go\n(default 1)")
        ->type_name("N")
        ->check(wholeNumberValidator("a whole number from 1 to 10000", 1, 10000));
    app.add_flag("--shuffle", o.shuffle,
                 "start the child processes in an order drawn from the seed\n(the report keeps its order)");
    // The child's side, started by the parent: not for users.
    app.add_flag("--child", o.child)->group("");
    app.add_flag("--library-checks", o.libraryChecks)->group("");
    app.add_option("--module-id", o.moduleId)->group("");
    app.add_option("--result", o.resultPath)->group("");
    app.add_option("--trace-events", o.traceEvents)->group("");
    const int status = line.parse(args);
    if (status >= 0) return status;
    if (seed->count() == 0) o.seed = (static_cast<uint64_t>(std::random_device{}()) << 20) ^ std::random_device{}();
    if (o.jobs == 0) o.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return -1;
}

std::string readTail(const std::string& path, size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "\n      | " + all[i];
    return out;
}

double secondsSince(int64_t steadyNanoseconds) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return static_cast<double>(now - steadyNanoseconds) / 1e9;
}

// A measurement as the text report shows it: four significant digits are plenty.
std::string figureText(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A child's part of the --trace: its events, one JSON object a line, its own span first.
struct ChildTrace {
    std::string events;
};

// Runs one child and turns its result file (and its end) into outcomes; with a trace,
// gathers the child's events and adds its own span and that of a check it never ended.
std::vector<Outcome> runChildProcess(const Options& o, const std::string& library, const std::string& moduleId,
                                     bool libraryChecks, ChildTrace* trace) {
    const ScratchFile resultFile("kvxhost-validate", "results");
    const ScratchFile errorFile("kvxhost-validate", "stderr");
    std::unique_ptr<ScratchFile> traceFile;
    if (trace != nullptr) traceFile = std::make_unique<ScratchFile>("kvxhost-validate", "trace");
    const std::string& results = resultFile.path();
    const std::string& errors = errorFile.path();
    std::vector<std::string> args{"kvxhost",
                                  "validate",
                                  "--child",
                                  "--result",
                                  results,
                                  "--seed",
                                  std::to_string(o.seed),
                                  "--strictness",
                                  std::to_string(o.strictness)};
    if (o.budgetNsPerSample > 0) {
        char budget[48];
        std::snprintf(budget, sizeof budget, "%.17g", o.budgetNsPerSample);
        args.insert(args.end(), {"--budget-ns-per-sample", budget});
    }
    if (libraryChecks) {
        args.push_back("--library-checks");
    } else {
        args.push_back("--module-id");
        args.push_back(moduleId);
    }
    for (const std::string& p : o.skip) args.insert(args.end(), {"--skip", p});
    for (const Disabled& d : o.disabled) args.insert(args.end(), {"--skip", d.pattern});
    for (const std::string& p : o.only) args.insert(args.end(), {"--only", p});
    if (traceFile != nullptr) args.insert(args.end(), {"--trace-events", traceFile->path()});
    args.push_back(library);

    const int64_t startedNs = steadyNs();
    ChildOptions childOptions;
    childOptions.outputFile = errors;
    childOptions.memoryLimitMiB = o.memoryMiB;
    ChildProcess child(std::move(args), childOptions);
    const pid_t pid = child.pid();
    bool hung = false;
    if (!child.waitUntil(ChildProcess::Clock::now() + std::chrono::duration_cast<ChildProcess::Clock::duration>(
                                                          std::chrono::duration<double>(o.timeoutSeconds)))) {
        hung = true;
        // Asked where it is, then ended.
        child.signal(SIGUSR1);
        if (!child.waitUntil(ChildProcess::Clock::now() + std::chrono::seconds(2))) child.kill();
    }
    const int status = child.status();
    const int64_t endedNs = steadyNs();

    std::vector<Outcome> outcomes;
    std::string running, lastAt, crashContext, hangContext, crashSignal;
    int64_t runningSince = 0;
    bool finished = false;
    std::vector<validate::Figure> figures;  // of the check whose RESULT comes next
    {
        std::ifstream in(results);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = splitTabs(line);
            if (f[0] == "BEGIN" && f.size() >= 2) {
                running = f[1];
                runningSince = f.size() >= 3 ? std::atoll(f[2].c_str()) : 0;
                lastAt.clear();
            } else if (f[0] == "AT" && f.size() >= 3) {
                lastAt = f[2];
            } else if (f[0] == "FIGURE" && f.size() >= 4) {
                figures.push_back({f[2], std::strtod(f[3].c_str(), nullptr)});
            } else if (f[0] == "RESULT" && f.size() >= 4) {
                outcomes.push_back(
                    {library, moduleId, f[1], f[2], f[3], f.size() >= 5 ? std::atof(f[4].c_str()) : 0.0, figures});
                figures.clear();
                running.clear();
            } else if (f[0] == "CRASH" && f.size() >= 4) {
                crashSignal = f[1];
                crashContext = f[3];
            } else if (f[0] == "HANG" && f.size() >= 3) {
                hangContext = f[2];
            } else if (f[0] == "DONE") {
                finished = true;
            }
        }
    }
    const bool cleanExit = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished || !cleanExit) {
        std::string what;
        const std::string where = !hangContext.empty() ? hangContext : !crashContext.empty() ? crashContext : lastAt;
        if (hung) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", o.timeoutSeconds);
            what = std::string("hung: no answer within ") + seconds + " s (expected every call to return)";
        } else if (WIFSIGNALED(status)) {
            what = "crashed with " + guard::signalText(WTERMSIG(status));
        } else if (WIFEXITED(status)) {
            what = "the child process ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                   (finished ? " after its checks" : " before its checks were done");
        }
        if (!running.empty()) what += " during check " + running;
        if (!where.empty()) what += ", at " + where;
        if (!hung) {
            const std::string tail = readTail(errors, 25);
            if (!tail.empty()) what += "\n    its standard error ends with:" + tail;
        }
        what += "\n    (checks after this one did not run)";
        outcomes.push_back({library, moduleId, running.empty() ? "process" : running, "FAIL", what,
                            running.empty() || runningSince == 0 ? 0.0 : secondsSince(runningSince)});
    }
    if (child.strays() > 0)
        outcomes.push_back({library, moduleId, "processes", "FAIL",
                            library + ": " + child.straysText() +
                                (libraryChecks ? " (in the child of the library's own checks)" : "")});
    if (trace != nullptr) {
        std::string name = library.substr(library.rfind('/') + 1);
        name += libraryChecks ? " (library checks)" : " " + validate::quoted(moduleId);
        trace->events = "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) +
                        ",\"args\":{\"name\":" +
                        nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}}\n" +
                        validate::trace::span("child", "child", startedNs, endedNs, pid, pid) + "\n";
        // A check that crashed or hung has no span of its own: it lasted to the end.
        if (!running.empty() && runningSince > 0)
            trace->events += validate::trace::span(running, "check", runningSince, endedNs, pid, pid) + "\n";
        std::ifstream in(traceFile->path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.back() == '}') trace->events += line + "\n";
    }
    return outcomes;
}

// What the description itself must satisfy before any module runs.
// The description against its schema: each place named, in the description's file.
std::string schemaProblems(const std::string& library) {
    std::string problems;
    for (const std::string& problem : checkDescriptionSchema(readDescriptionDocument(library)))
        problems += "\n" + descriptionPath(library) + ": " + problem;
    return problems;
}

void checkDescription(const std::string& library, const std::vector<ModuleDescription>& modules,
                      const std::string& againstSchema, std::vector<Outcome>& outcomes) {
    std::string problems = againstSchema;
    std::set<std::string> ids;
    for (const ModuleDescription& m : modules) {
        if (!ids.insert(m.idUtf8).second) problems += "\nmodule " + validate::quoted(m.idUtf8) + " is described twice";
        if (m.kinds.empty()) problems += "\nmodule " + validate::quoted(m.idUtf8) + " lists no kinds";
        for (int32_t k : m.kinds)
            if (k < 0 || k > 2)
                problems += "\nmodule " + validate::quoted(m.idUtf8) + " lists kind " + std::to_string(k) +
                            " (expected 0 processor, 1 legacy GUI or 2 GUI)";
        for (const auto* side : {&m.processorPins, &m.guiPins}) {
            std::set<int32_t> seen;
            for (const PinDescription& p : *side) {
                if (!seen.insert(p.index).second)
                    problems += "\nmodule " + validate::quoted(m.idUtf8) + " describes pin " + std::to_string(p.index) +
                                " twice on one side";
                if (side == &m.guiPins && (p.datatype == gmpi::DATATYPE_AUDIO || p.datatype == gmpi::DATATYPE_MIDI))
                    problems += "\nmodule " + validate::quoted(m.idUtf8) + " GUI pin " + std::to_string(p.index) +
                                " is " + gmpi::pinDatatypeName(p.datatype) +
                                " (expected a GUI datatype: text, bool, float or int)";
            }
        }
    }
    if (modules.empty()) problems += "\nthe description lists no modules";
    outcomes.push_back(
        {library, "", "description", problems.empty() ? "PASS" : "FAIL", problems.empty() ? "" : problems.substr(1)});
}

bool moduleWanted(const Options& o, const std::string& id) {
    if (o.modules.empty()) return true;
    for (const std::string& p : o.modules)
        if (p == id || validate::patternMatches(p, id, "")) return true;
    return false;
}

// Every option that shaped the run of this outcome, so that the line repeats it.
std::string rerunCommand(const Options& o, const Outcome& r) {
    std::string command =
        "kvxhost validate --seed " + std::to_string(o.seed) + " --strictness " + std::to_string(o.strictness);
    if (o.timeoutSeconds != defaultTimeout) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", o.timeoutSeconds);
        command += std::string(" --timeout ") + seconds;
    }
    if (o.budgetNsPerSample > 0) {
        char budget[48];
        std::snprintf(budget, sizeof budget, "%.10g", o.budgetNsPerSample);
        command += std::string(" --budget-ns-per-sample ") + budget;
    }
    if (o.memoryMiB != defaultChildMemoryMiB) command += " --memory-limit " + std::to_string(o.memoryMiB);
    if (!r.module.empty()) command += " --module " + shellQuote(r.module);
    if (r.check != "process" && r.check != "processes") {
        command += " --only " + shellQuote(r.check);
    } else {
        for (const std::string& p : o.skip) command += " --skip " + shellQuote(p);
        for (const std::string& p : o.only) command += " --only " + shellQuote(p);
        if (!o.disableFile.empty()) command += " --disable-file " + shellQuote(o.disableFile);
    }
    return command + " " + shellQuote(r.library);
}

void printIndented(const std::string& text, const char* indent) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) std::printf("%s%s\n", indent, line.c_str());
}

int runChildMode(const Options& o) {
    if (o.libraries.size() != 1 || o.resultPath.empty()) {
        std::fputs("kvxhost validate --child: needs --result FILE and one library\n", stderr);
        return 2;
    }
    ChildSettings s;
    s.libraryPath = o.libraries[0];
    s.moduleId = o.moduleId;
    s.libraryChecks = o.libraryChecks;
    s.seed = o.seed;
    s.strictness = o.strictness;
    s.budgetNsPerSample = o.budgetNsPerSample;
    s.skip = o.skip;
    s.only = o.only;
    s.resultPath = o.resultPath;
    s.tracePath = o.traceEvents;
    return validate::runChild(s);
}

// The entry of the --disable-file that disables this check of this module, if any.
const Disabled* disabledBy(const Options& o, const std::string& module, const std::string& check) {
    for (const Disabled& d : o.disabled)
        if (validate::patternMatches(d.pattern, module, check)) return &d;
    return nullptr;
}

std::string disabledText(const Options& o, const Disabled& d) {
    return "disabled: " + d.reason + " (" + o.disableFile + ":" + std::to_string(d.line) + ")";
}

bool skippedModule(const Options& o, const std::string& id) {
    for (const std::string& p : o.skip)
        if (validate::patternMatches(p, id, "")) return true;
    return false;
}

// One child process of a run: the library-wide checks, or one module's.
struct Job {
    size_t library = 0;
    std::string module;  // empty: the library's checks
    int round = 1;
    std::vector<Outcome> outcomes;
    double seconds = 0;  // the child's wall time
    ChildTrace trace;
};

// One library in one round: what the parent finds itself (the file, the description),
// then its children's outcomes, in the description's order whatever order they ran in.
struct LibraryRun {
    std::string path;
    int round = 1;
    std::vector<Outcome> own;  // refused file, description
    std::vector<ModuleDescription> modules;
    bool runsChildren = false;
    Job libraryJob;
    // Per described module: a job, or the outcome that says why it did not run.
    std::vector<std::unique_ptr<Job>> moduleJobs;
    std::vector<Outcome> moduleSkips;
    std::vector<Outcome> failures;  // the parent could not run a child
    int pending = 0;                // jobs not yet done; complete at 0
    bool complete = false;

    std::vector<Outcome> outcomes() const {
        std::vector<Outcome> all = own;
        all.insert(all.end(), libraryJob.outcomes.begin(), libraryJob.outcomes.end());
        size_t skip = 0;
        for (const std::unique_ptr<Job>& job : moduleJobs) {
            if (job == nullptr) {
                all.push_back(moduleSkips[skip++]);
                continue;
            }
            all.insert(all.end(), job->outcomes.begin(), job->outcomes.end());
        }
        all.insert(all.end(), failures.begin(), failures.end());
        for (Outcome& r : all) r.round = round;
        return all;
    }
};

// What the parent checks before any child runs: the file is a library to load, and
// its description is sound.
void prepareLibrary(LibraryRun& run) {
    const std::string& library = run.path;
    try {
        // Refused untouched: the loader would wait on a FIFO, and a device may act on being opened.
        refuseIfNotRegular(library, "library");
    } catch (const std::exception& e) {
        run.own.push_back({library, "", "library/load", "FAIL", e.what()});
        return;
    }
    std::string againstSchema;
    try {
        againstSchema = schemaProblems(library);
        run.modules = readDescription(library);
        checkDescription(library, run.modules, againstSchema, run.own);
    } catch (const std::exception& e) {
        run.modules.clear();
        // What the schema found names the field; the reader's message, the first fault it met.
        run.own.push_back({library, "", "description", "FAIL",
                           againstSchema.empty()
                               ? std::string(e.what()) + " (expected the module description, <library>.json with "
                                                         "\"modules\": [{\"id\", \"kinds\", ...}], beside the library)"
                               : againstSchema.substr(1)});
        run.runsChildren = true;  // the library's own checks run all the same
        return;
    }
    run.runsChildren = true;
}

// Runs the children of every library on a few worker threads. A library's module
// children are queued once its own child has passed library/load, at the front of the
// queue (so that one worker runs them as a single-threaded run would), or at places
// drawn from the seed with --shuffle.
class Scheduler {
public:
    Scheduler(const Options& o, std::vector<LibraryRun>& libraries, Random* shuffle)
        : options_(o), libraries_(libraries), shuffle_(shuffle) {}

    void start() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < libraries_.size(); ++i) {
                LibraryRun& l = libraries_[i];
                if (!l.runsChildren) {
                    l.complete = true;
                    continue;
                }
                l.libraryJob.library = i;
                l.libraryJob.round = l.round;
                l.pending = 1;
                queue(&l.libraryJob, false);
            }
        }
        for (int i = 0; i < options_.jobs; ++i) workers_.emplace_back([this] { work(); });
    }

    void waitFor(size_t library) {
        std::unique_lock<std::mutex> lock(mutex_);
        completed_.wait(lock, [&] { return libraries_[library].complete; });
    }

    void join() {
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    ~Scheduler() { join(); }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

private:
    // Under the lock.
    void queue(Job* job, bool front) {
        if (shuffle_ != nullptr) {
            const auto at = static_cast<size_t>(shuffle_->range(0, static_cast<int32_t>(waiting_.size())));
            waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(at), job);
        } else if (front) {
            waiting_.push_front(job);
        } else {
            waiting_.push_back(job);
        }
        ready_.notify_one();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            ready_.wait(lock, [&] { return !waiting_.empty() || running_ == 0; });
            if (waiting_.empty()) {
                ready_.notify_all();
                return;
            }
            Job* job = waiting_.front();
            waiting_.pop_front();
            ++running_;
            lock.unlock();
            run(*job);
            lock.lock();
            --running_;
            finished(*job);
            ready_.notify_all();
        }
    }

    void run(Job& job) {
        LibraryRun& l = libraries_[job.library];
        const auto started = std::chrono::steady_clock::now();
        try {
            job.outcomes = runChildProcess(options_, l.path, job.module, job.module.empty(),
                                           options_.tracePath.empty() ? nullptr : &job.trace);
            // A check the child skipped because of a --disable-file entry says why.
            for (Outcome& r : job.outcomes)
                if (r.status == "SKIP")
                    if (const Disabled* d = disabledBy(options_, r.module, r.check))
                        r.message = disabledText(options_, *d);
        } catch (const std::exception& e) {
            job.outcomes.push_back({l.path, job.module, "process", "FAIL", e.what()});
        }
        job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    // Under the lock: a library whose own child loaded it gets its module children.
    void finished(Job& job) {
        LibraryRun& l = libraries_[job.library];
        if (&job == &l.libraryJob) {
            bool loaded = true;
            for (const Outcome& r : job.outcomes)
                if ((r.check == "library/load" || r.check == "process") && r.status == "FAIL") loaded = false;
            if (loaded) {
                std::vector<Job*> added;
                for (const ModuleDescription& m : l.modules) {
                    if (!moduleWanted(options_, m.idUtf8)) continue;
                    if (skippedModule(options_, m.idUtf8)) {
                        l.moduleJobs.push_back(nullptr);
                        l.moduleSkips.push_back({l.path, m.idUtf8, "module", "SKIP", "skipped by --skip"});
                        continue;
                    }
                    if (const Disabled* d = disabledBy(options_, m.idUtf8, "")) {
                        l.moduleJobs.push_back(nullptr);
                        l.moduleSkips.push_back({l.path, m.idUtf8, "module", "SKIP", disabledText(options_, *d)});
                        continue;
                    }
                    auto next = std::make_unique<Job>();
                    next->library = job.library;
                    next->module = m.idUtf8;
                    next->round = l.round;
                    added.push_back(next.get());
                    l.moduleJobs.push_back(std::move(next));
                }
                l.pending += static_cast<int>(added.size());
                for (auto it = added.rbegin(); it != added.rend(); ++it) queue(*it, true);
            }
        }
        if (--l.pending == 0) {
            l.complete = true;
            completed_.notify_all();
        }
    }

    const Options& options_;
    std::vector<LibraryRun>& libraries_;
    Random* shuffle_;
    std::mutex mutex_;
    std::condition_variable ready_, completed_;
    std::deque<Job*> waiting_;
    int running_ = 0;
    std::vector<std::thread> workers_;
};

struct Tallies {
    int passed = 0, failed = 0, skipped = 0;
};

// How long one child took, for the summary and the JSON report.
struct ChildTime {
    std::string library;
    std::string module;  // empty: the library's own checks
    int round = 1;
    double seconds = 0;
    std::string traceEvents;  // with --trace
};

// Each child's wall time, slowest first, so that what makes a run long is seen at once.
void printTimes(const Options& o, std::vector<ChildTime> times) {
    if (times.empty()) return;
    std::stable_sort(times.begin(), times.end(),
                     [](const ChildTime& a, const ChildTime& b) { return a.seconds > b.seconds; });
    std::printf("\ntime of each child process:\n");
    for (const ChildTime& t : times) {
        std::printf("  %7.2f s  %s %s", t.seconds, t.library.c_str(),
                    t.module.empty() ? "(library checks)" : validate::quoted(t.module).c_str());
        if (o.repeat > 1) std::printf(", round %d", t.round);
        std::printf("\n");
    }
}

// One library's outcomes, grouped by module, failures with how to rerun them.
void printOutcomes(const Options& o, const std::vector<Outcome>& outcomes, Tallies& tallies) {
    std::string currentModule = "\x01";
    for (const Outcome& r : outcomes) {
        if (r.module != currentModule) {
            currentModule = r.module;
            if (!r.module.empty()) std::printf("  module %s\n", validate::quoted(r.module).c_str());
        }
        const char* indent = r.module.empty() ? "  " : "    ";
        std::printf("%s%s  %s\n", indent, r.status.c_str(), r.check.c_str());
        if (r.status == "FAIL") {
            const std::string pad = std::string(indent) + "      ";
            printIndented(r.message, pad.c_str());
            std::printf("%sseed %llu; rerun: %s\n", pad.c_str(), static_cast<unsigned long long>(o.seed),
                        rerunCommand(o, r).c_str());
            ++tallies.failed;
        } else if (r.status == "SKIP") {
            if (!r.message.empty()) std::printf("%s      (%s)\n", indent, r.message.c_str());
            ++tallies.skipped;
        } else {
            if (!r.message.empty()) printIndented(r.message, (std::string(indent) + "      ").c_str());
            ++tallies.passed;
        }
        for (const validate::Figure& f : r.figures)
            std::printf("%s      %s: %s\n", indent, f.name.c_str(), figureText(f.value).c_str());
    }
    std::fflush(stdout);
}

std::string xmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // XML 1.0 has no other control characters, not even escaped.
                out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
        }
    }
    return out;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string jsonReport(const Options& o, const std::vector<Outcome>& all, const std::vector<ChildTime>& times,
                       const Tallies& tallies, double seconds) {
    nlohmann::json report;
    report["tool"] = "kvxhost validate";
    report["version"] = version();
    report["seed"] = o.seed;
    report["strictness"] = o.strictness;
    report["timeout"] = o.timeoutSeconds;
    if (o.budgetNsPerSample > 0) report["budget_ns_per_sample"] = o.budgetNsPerSample;
    report["passed"] = tallies.passed;
    report["failed"] = tallies.failed;
    report["skipped"] = tallies.skipped;
    report["seconds"] = seconds;
    report["jobs"] = o.jobs;
    report["repeat"] = o.repeat;
    report["shuffle"] = o.shuffle;
    report["children"] = nlohmann::json::array();
    for (const ChildTime& t : times)
        report["children"].push_back(
            {{"library", t.library}, {"module", t.module}, {"round", t.round}, {"seconds", t.seconds}});
    report["results"] = nlohmann::json::array();
    for (const Outcome& r : all) {
        nlohmann::json j{{"library", r.library},
                         {"module", r.module},
                         {"check", r.check},
                         {"status", r.status},
                         {"seconds", r.seconds}};
        if (o.repeat > 1) j["round"] = r.round;
        if (!r.message.empty()) j["message"] = r.message;
        if (r.status == "FAIL") j["rerun"] = rerunCommand(o, r);
        if (!r.figures.empty()) {
            j["figures"] = nlohmann::json::object();
            for (const validate::Figure& f : r.figures) j["figures"][f.name] = f.value;
        }
        report["results"].push_back(j);
    }
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// One test suite per library, one test case per check of each module.
std::string junitReport(const Options& o, const std::vector<Outcome>& all, const Tallies& tallies, double seconds) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"kvxhost validate\" tests=\"" + std::to_string(all.size()) + "\" failures=\"" +
           std::to_string(tallies.failed) + "\" skipped=\"" + std::to_string(tallies.skipped) + "\" time=\"" +
           secondsText(seconds) + "\">\n";
    for (const std::string& library : o.libraries) {
        int tests = 0, failures = 0, skipped = 0;
        double time = 0;
        std::string cases;
        std::string name = library.substr(library.rfind('/') + 1);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kvx") == 0) name.resize(name.size() - 4);
        for (const Outcome& r : all) {
            if (r.library != library) continue;
            ++tests;
            time += r.seconds;
            const std::string round = o.repeat > 1 ? " (round " + std::to_string(r.round) + ")" : "";
            cases += "    <testcase classname=\"" + xmlText(r.module.empty() ? name : name + "." + r.module) +
                     "\" name=\"" + xmlText(r.check + round) + "\" time=\"" + secondsText(r.seconds) + "\"";
            if (r.status == "PASS") {
                cases += "/>\n";
                continue;
            }
            const std::string firstLine = r.message.substr(0, r.message.find('\n'));
            if (r.status == "FAIL") {
                ++failures;
                cases += ">\n      <failure message=\"" + xmlText(firstLine) + "\">" +
                         xmlText(r.message + "\nseed " + std::to_string(o.seed) + "; rerun: " + rerunCommand(o, r)) +
                         "</failure>\n    </testcase>\n";
            } else {
                ++skipped;
                cases += ">\n      <skipped message=\"" + xmlText(firstLine) + "\"/>\n    </testcase>\n";
            }
        }
        xml += "  <testsuite name=\"" + xmlText(library) + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
               std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + secondsText(time) +
               "\">\n    <properties>\n      <property name=\"seed\" value=\"" + std::to_string(o.seed) +
               "\"/>\n      <property name=\"strictness\" value=\"" + std::to_string(o.strictness) +
               "\"/>\n      <property name=\"version\" value=\"" + xmlText(version()) + "\"/>\n    </properties>\n" +
               cases + "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

// The Chrome trace event format: an object with "traceEvents". The tool's mark comes
// first, so that an earlier trace is told by its first bytes, however large it is.
constexpr const char* traceMark = "{\"otherData\":{\"tool\":\"kvxhost validate\"";

void writeTrace(std::ostream& out, const Options& o, const std::vector<ChildTime>& times) {
    out << traceMark << ",\"seed\":\"" << o.seed << "\",\"strictness\":" << o.strictness
        << "},\n\"displayTimeUnit\":\"ns\",\n\"traceEvents\":[";
    bool first = true;
    for (const ChildTime& t : times) {
        size_t start = 0;
        while (start < t.traceEvents.size()) {
            size_t end = t.traceEvents.find('\n', start);
            if (end == std::string::npos) end = t.traceEvents.size();
            if (end > start) {
                out << (first ? "\n" : ",\n");
                out.write(t.traceEvents.data() + static_cast<std::ptrdiff_t>(start),
                          static_cast<std::streamsize>(end - start));
                first = false;
            }
            start = end + 1;
        }
    }
    out << "\n]}\n";
}

// The reports asked for, written whole and put in place together. False when they
// cannot be (said on stderr).
bool writeReports(const Options& o, const std::vector<Outcome>& all, const std::vector<ChildTime>& times,
                  const Tallies& tallies, double seconds) {
    try {
        std::vector<std::unique_ptr<media::OutputFile>> files;
        const auto write = [&files](const std::string& path, const std::string& text) {
            files.push_back(std::make_unique<media::OutputFile>(path));
            std::ofstream out(files.back()->temporaryPath(), std::ios::binary | std::ios::trunc);
            out << text;
            out.close();
            if (!out) throw std::runtime_error(path + ": cannot write the report");
        };
        if (!o.jsonPath.empty()) write(o.jsonPath, jsonReport(o, all, times, tallies, seconds));
        if (!o.junitPath.empty()) write(o.junitPath, junitReport(o, all, tallies, seconds));
        if (!o.tracePath.empty()) {
            files.push_back(std::make_unique<media::OutputFile>(o.tracePath));
            std::ofstream out(files.back()->temporaryPath(), std::ios::binary | std::ios::trunc);
            writeTrace(out, o, times);
            out.close();
            if (!out) throw std::runtime_error(o.tracePath + ": cannot write the trace");
        }
        std::vector<media::OutputFile*> placed;
        for (auto& file : files) placed.push_back(file.get());
        media::OutputFile::commitTogether(placed);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxhost validate: %s\n", e.what());
        return false;
    }
}

// Whether an existing file is an earlier report of the kind, which a report may replace.
enum class ReportKind { json, junit, trace };

bool isReport(RegularFile& file, ReportKind kind) {
    if (kind == ReportKind::trace) {
        // Traces grow large: the mark at the start tells.
        const std::string mark = traceMark;
        std::string start(mark.size(), '\0');
        return ::pread(file.descriptor(), start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
               start == mark;
    }
    const bool json = kind == ReportKind::json;
    // Far larger than any report: not one, and not read into memory to find out.
    if (file.size() > (int64_t{256} << 20)) return false;
    const std::vector<uint8_t> bytes = file.readAll();
    const std::string text(bytes.begin(), bytes.end());
    if (json) {
        try {
            const nlohmann::json doc = parseJson(text, file.path(), {SIZE_MAX, jsonMaxDepth, "report"});
            return doc.is_object() && doc.contains("results") && doc.contains("seed");
        } catch (const std::runtime_error&) {
            return false;  // not JSON, or not one of ours
        }
    }
    return text.find("<testsuites name=\"kvxhost validate\"") != std::string::npos;
}

// A report may replace an earlier report of its kind, and nothing else (Destinations):
// never a library or a description, a file of another kind, or anything but a regular
// file. Empty when the path may take the report.
std::string reportProblem(const std::string& option, const std::string& path, ReportKind kind,
                          media::Destinations& destinations) {
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".kvx") == 0)
        return option + " " + path + ": a report never goes over a library; name the report before the libraries (" +
               option + " FILE or " + option + "=FILE)";
    media::Destinations::Kind report;
    report.what = kind == ReportKind::json    ? "the JSON report"
                  : kind == ReportKind::junit ? "the JUnit report"
                                              : "the trace";
    report.isEarlier = [kind](RegularFile& file) { return isReport(file, kind); };
    report.earlierWhat = kind == ReportKind::json    ? "a kvxhost validate JSON report"
                         : kind == ReportKind::junit ? "a kvxhost validate JUnit report"
                                                     : "a kvxhost validate trace";
    try {
        destinations.check(path, report);
    } catch (const std::exception& e) {
        return option + " " + e.what();
    }
    return std::string();
}

// A --module, --skip or --only pattern that names nothing is a mistake, not a wish: the
// run would check everything, or nothing, and pass.
std::string patternProblem(const Options& o) {
    std::vector<std::string> ids;
    for (const std::string& library : o.libraries) {
        try {
            for (const ModuleDescription& m : readDescription(library)) ids.push_back(m.idUtf8);
        } catch (const std::exception&) {
            // Reported by the run itself, with the library's other problems.
        }
    }
    std::string known;
    for (const std::string& id : ids) known += (known.empty() ? "" : ", ") + validate::quoted(id);
    for (const std::string& p : o.modules) {
        bool found = false;
        for (const std::string& id : ids) found = found || p == id || validate::patternMatches(p, id, "");
        if (!found)
            return "--module " + shellQuote(p) + " matches no module of the libraries (" +
                   (known.empty() ? std::string("none is described") : "their modules: " + known) + ")";
    }
    std::vector<std::string> checks;
    for (const validate::CheckInfo& c : validate::checkList()) checks.emplace_back(c.name);
    ids.emplace_back();
    checks.emplace_back();
    for (const auto* list : {&o.skip, &o.only}) {
        for (const std::string& p : *list) {
            bool found = false;
            for (const std::string& id : ids)
                for (const std::string& check : checks) found = found || validate::patternMatches(p, id, check);
            if (!found)
                return std::string(list == &o.skip ? "--skip " : "--only ") + shellQuote(p) +
                       " matches no check and no module (kvxhost validate --list names the checks)";
        }
    }
    for (const Disabled& d : o.disabled) {
        bool found = false;
        for (const std::string& id : ids)
            for (const std::string& check : checks) found = found || validate::patternMatches(d.pattern, id, check);
        if (!found)
            return o.disableFile + ":" + std::to_string(d.line) + ": " + shellQuote(d.pattern) +
                   " matches no check and no module (kvxhost validate --list names the checks)";
    }
    return std::string();
}

// The --disable-file: a pattern a line, the reason after '#'; blank lines and lines that
// are only a comment are ignored. Throws naming the file and line.
std::vector<Disabled> readDisableFile(const std::string& path) {
    const std::vector<uint8_t> bytes = readRegularFile(path, "list of disabled checks", size_t{1} << 20);
    std::vector<Disabled> out;
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    const auto trim = [](const std::string& text) {
        const size_t first = text.find_first_not_of(" \t\r");
        return first == std::string::npos ? std::string()
                                          : text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    };
    for (int number = 1; std::getline(lines, line); ++number) {
        const size_t hash = line.find('#');
        const std::string pattern = trim(line.substr(0, hash));
        const std::string reason = hash == std::string::npos ? std::string() : trim(line.substr(hash + 1));
        if (pattern.empty()) continue;
        if (reason.empty())
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + shellQuote(pattern) +
                                     " has no reason (expected PATTERN # why it is disabled)");
        out.push_back({pattern, reason, number});
    }
    return out;
}

void printCheckList() {
    size_t width = 0;
    for (const validate::CheckInfo& c : validate::checkList()) width = std::max(width, std::strlen(c.name));
    for (const validate::CheckInfo& c : validate::checkList())
        std::printf("%-*s  %s\n", static_cast<int>(width), c.name, c.what);
}

}  // namespace

int runValidate(const std::vector<std::string>& args) {
    Options o;
    CommandLine line("validate", "[options] LIB.kvx...", description, notes);
    const int parsed = parseOptions(args, o, line);
    if (parsed >= 0) return parsed;
    if (o.child) return runChildMode(o);
    if (o.list) {
        printCheckList();
        return 0;
    }
    if (o.libraries.empty()) return line.usageError("name at least one library (.kvx)");
    if (!o.jsonPath.empty() && o.jsonPath == o.junitPath)
        return line.usageError("--json and --junit name the same file, " + o.jsonPath);
    media::Destinations destinations;
    for (const std::string& library : o.libraries) {
        destinations.reads(library, "a library to validate");
        destinations.reads(descriptionPath(library), "the description of a library to validate");
    }
    if (!o.disableFile.empty()) {
        try {
            o.disabled = readDisableFile(o.disableFile);
        } catch (const std::exception& e) {
            return line.usageError(std::string("--disable-file ") + e.what());
        }
        destinations.reads(o.disableFile, "the list of disabled checks");
    }
    for (const auto& [option, path, kind] : {std::make_tuple("--json", o.jsonPath, ReportKind::json),
                                             std::make_tuple("--junit", o.junitPath, ReportKind::junit),
                                             std::make_tuple("--trace", o.tracePath, ReportKind::trace)}) {
        if (path.empty()) continue;
        const std::string problem = reportProblem(option, path, kind, destinations);
        if (!problem.empty()) return line.usageError(problem);
    }
    if (const std::string problem = patternProblem(o); !problem.empty()) return line.usageError(problem);

    const auto started = std::chrono::steady_clock::now();
    std::printf("kvxhost validate: seed %llu, strictness %d%s\n", static_cast<unsigned long long>(o.seed), o.strictness,
                o.shuffle ? ", children started in an order drawn from the seed" : "");
    std::vector<Outcome> all;
    std::vector<ChildTime> times;
    Tallies tallies;
    // Drawn from the run's seed, so that --seed repeats the order too.
    Random order(o.seed ^ 0x5348554646ull);
    for (int round = 1; round <= o.repeat; ++round) {
        if (o.repeat > 1) std::printf("round %d of %d\n", round, o.repeat);
        std::vector<LibraryRun> libraries(o.libraries.size());
        for (size_t i = 0; i < libraries.size(); ++i) {
            libraries[i].path = o.libraries[i];
            libraries[i].round = round;
            prepareLibrary(libraries[i]);
        }
        Scheduler scheduler(o, libraries, o.shuffle ? &order : nullptr);
        scheduler.start();
        // Printed in the order named, each once it is whole, whatever order the children ran in.
        for (size_t i = 0; i < libraries.size(); ++i) {
            scheduler.waitFor(i);
            std::printf("%s\n", libraries[i].path.c_str());
            const std::vector<Outcome> outcomes = libraries[i].outcomes();
            printOutcomes(o, outcomes, tallies);
            all.insert(all.end(), outcomes.begin(), outcomes.end());
            const LibraryRun& l = libraries[i];
            if (l.runsChildren)
                times.push_back(
                    {l.path, "", round, l.libraryJob.seconds, std::move(libraries[i].libraryJob.trace.events)});
            for (const std::unique_ptr<Job>& job : l.moduleJobs)
                if (job != nullptr)
                    times.push_back({l.path, job->module, round, job->seconds, std::move(job->trace.events)});
        }
        scheduler.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printTimes(o, times);
    std::printf("\nkvxhost validate: seed %llu, %.1f s, %d child process%s at once\n",
                static_cast<unsigned long long>(o.seed), seconds, o.jobs, o.jobs == 1 ? "" : "es");
    std::printf("%d passed, %d failed, %d skipped\n", tallies.passed, tallies.failed, tallies.skipped);
    std::fflush(stdout);
    if ((!o.jsonPath.empty() || !o.junitPath.empty() || !o.tracePath.empty()) &&
        !writeReports(o, all, times, tallies, seconds))
        return 1;
    return tallies.failed == 0 ? 0 : 1;
}

}  // namespace kvxhost
