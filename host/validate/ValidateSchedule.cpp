/*
 * Runs one child process of validate and turns what it leaves behind into outcomes, and does the
 * parent's own checks of a library before any child runs. runChildProcess builds the child's
 * command line from the options, waits up to the timeout (then asks where it is with SIGUSR1 and
 * kills it after two seconds), reads its tab-separated result file, and adds a FAIL when the child
 * did not finish and exit cleanly or left stray processes. With a trace it also gathers the
 * child's event lines behind a process name and spans of its own. prepareLibrary records its
 * outcomes in the run's own list and sets runsChildren only once the file was accepted.
 */
#include "ValidateSchedule.h"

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

namespace kvxhost::validate {

namespace {

// Reads the whole file and keeps only the last `lines` lines, each on a new indented line; for
// example, with 30 lines and 25 asked, it starts at index 5. It gives an empty string when the
// file cannot be opened or is empty.
std::string readTail(const std::string& path, size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "\n      | " + all[i];
    return out;
}

// The argument must be nanoseconds on the steady clock's base, as steadyNs gives, so that the
// difference is meaningful; for example, 1.5e9 ns ago gives 1.5.
double secondsSince(int64_t steadyNanoseconds) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return static_cast<double>(now - steadyNanoseconds) / 1e9;
}

// This is the base used for the child's span and for a check's start that the child reports in its
// BEGIN record.
int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the description itself must satisfy before any module runs.
// The description against its schema: each place named, in the description's file.
std::string schemaProblems(const std::string& library) {
    // Each problem starts with a newline, so a non-empty result starts with "\n" and callers drop
    // it with substr(1); it is empty when the document fits the schema.
    std::string problems;
    for (const std::string& problem : checkDescriptionSchema(readDescriptionDocument(library)))
        problems += "\n" + descriptionPath(library) + ": " + problem;
    return problems;
}

// Always adds exactly one "description" outcome: PASS when neither the schema nor the rules below
// found anything, otherwise FAIL with every problem, one per line.
void checkDescription(const std::string& library, const std::vector<ModuleDescription>& modules,
                      const std::string& againstSchema, std::vector<CheckOutcome>& outcomes) {
    std::string problems = againstSchema;
    std::set<std::string> ids;
    for (const ModuleDescription& m : modules) {
        if (!ids.insert(m.idUtf8).second) problems += "\nmodule " + quoted(m.idUtf8) + " is described twice";
        if (m.kinds.empty()) problems += "\nmodule " + quoted(m.idUtf8) + " lists no kinds";
        for (int32_t k : m.kinds)
            if (k < 0 || k > 2)
                problems += "\nmodule " + quoted(m.idUtf8) + " lists kind " + std::to_string(k) +
                            " (expected 0 processor, 1 legacy GUI or 2 GUI)";
        // Pin indices are checked for duplicates per side, so the same index may appear once among
        // processor pins and once among GUI pins.
        for (const auto* side : {&m.processorPins, &m.guiPins}) {
            std::set<int32_t> seen;
            for (const PinDescription& p : *side) {
                if (!seen.insert(p.index).second)
                    problems += "\nmodule " + quoted(m.idUtf8) + " describes pin " + std::to_string(p.index) +
                                " twice on one side";
                if (side == &m.guiPins && (p.datatype == gmpi::DATATYPE_AUDIO || p.datatype == gmpi::DATATYPE_MIDI))
                    problems += "\nmodule " + quoted(m.idUtf8) + " GUI pin " + std::to_string(p.index) + " is " +
                                gmpi::pinDatatypeName(p.datatype) +
                                " (expected a GUI datatype: text, bool, float or int)";
            }
        }
    }
    if (modules.empty()) problems += "\nthe description lists no modules";
    outcomes.push_back(
        {library, "", "description", problems.empty() ? "PASS" : "FAIL", problems.empty() ? "" : problems.substr(1)});
}

}  // namespace

// Runs one child and turns its result file (and its end) into outcomes; with a trace,
// gathers the child's events and adds its own span and that of a check it never ended.
std::vector<CheckOutcome> runChildProcess(const ValidateOptions& o, const std::string& library,
                                          const std::string& moduleId, bool libraryChecks, ChildTrace* trace) {
    const ScratchFile resultFile("kvxhost-validate", "results");
    const ScratchFile errorFile("kvxhost-validate", "stderr");
    std::unique_ptr<ScratchFile> traceFile;
    if (trace != nullptr) traceFile = std::make_unique<ScratchFile>("kvxhost-validate", "trace");
    const std::string& results = resultFile.path();
    const std::string& errors = errorFile.path();
    // The seed and strictness go to every child, so each child repeats the parent's choices.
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
        // %.17g prints enough digits for the double to read back exactly.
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
    // Disabled entries reach the child as plain --skip patterns; the scheduler later replaces the
    // message of each such SKIP with the reason from the disable file.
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
    // waitUntil returns false when the child is still running at the deadline, which counts as a
    // hang.
    if (!child.waitUntil(ChildProcess::Clock::now() + std::chrono::duration_cast<ChildProcess::Clock::duration>(
                                                          std::chrono::duration<double>(o.timeoutSeconds)))) {
        hung = true;
        // Asked where it is, then ended.
        child.signal(SIGUSR1);
        // Two seconds let the child answer SIGUSR1 with a HANG record before it is killed.
        if (!child.waitUntil(ChildProcess::Clock::now() + std::chrono::seconds(2))) child.kill();
    }
    const int status = child.status();
    const int64_t endedNs = steadyNs();

    std::vector<CheckOutcome> outcomes;
    // running holds a check that has begun with no RESULT yet, which is the check a crash or hang
    // is charged to; lastAt is cleared at each BEGIN so it always belongs to that check.
    std::string running, lastAt, crashContext, hangContext, crashSignal;
    int64_t runningSince = 0;
    bool finished = false;
    std::vector<Figure> figures;  // of the check whose RESULT comes next
    {
        std::ifstream in(results);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = splitTabs(line);
            // The records are BEGIN name [start ns], AT _ place, FIGURE _ name value, RESULT check
            // status message [seconds], CRASH signal _ context, HANG _ context and DONE; the
            // figures gathered so far go to the next RESULT and are then cleared.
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
    // A child fails when it never wrote DONE or did not exit normally with status 0; either is
    // enough.
    if (!finished || !cleanExit) {
        std::string what;
        // The place comes from the HANG context first, then the CRASH context, then the last AT of
        // the running check.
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
            // Only for a crash or an exit is the last 25 lines of the child's standard error added
            // to the message.
            const std::string tail = readTail(errors, 25);
            if (!tail.empty()) what += "\n    its standard error ends with:" + tail;
        }
        what += "\n    (checks after this one did not run)";
        // The failure is charged to the running check when there is one, else to "process"; a time
        // is given only when the child reported when that check began.
        outcomes.push_back({library, moduleId, running.empty() ? "process" : running, "FAIL", what,
                            running.empty() || runningSince == 0 ? 0.0 : secondsSince(runningSince)});
    }
    if (child.strays() > 0)
        outcomes.push_back({library, moduleId, "processes", "FAIL",
                            library + ": " + child.straysText() +
                                (libraryChecks ? " (in the child of the library's own checks)" : "")});
    if (trace != nullptr) {
        // The file name after the last '/', or the whole path when there is none, since npos + 1
        // is 0. The process_name metadata comes first, then the child's span.
        std::string name = library.substr(library.rfind('/') + 1);
        name += libraryChecks ? " (library checks)" : " " + quoted(moduleId);
        trace->events = "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) +
                        ",\"args\":{\"name\":" +
                        nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}}\n" +
                        trace::span("child", "child", startedNs, endedNs, pid, pid) + "\n";
        // A check that crashed or hung has no span of its own: it lasted to the end.
        if (!running.empty() && runningSince > 0)
            trace->events += trace::span(running, "check", runningSince, endedNs, pid, pid) + "\n";
        std::ifstream in(traceFile->path(), std::ios::binary);
        std::string line;
        // Only lines ending in '}' are kept, so a line the killed child left half-written is left
        // out.
        while (std::getline(in, line))
            if (!line.empty() && line.back() == '}') trace->events += line + "\n";
    }
    return outcomes;
}

// Refusing the file is the only way to leave runsChildren false; then neither the library's own
// child nor any module child runs.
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
        // The schema is checked before the description is read, so its more precise messages are
        // still there when readDescription throws.
        againstSchema = schemaProblems(library);
        run.modules = readDescription(library);
        checkDescription(library, run.modules, againstSchema, run.own);
    } catch (const std::exception& e) {
        // With no modules, the scheduler queues no module children after the library's own child.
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

}  // namespace kvxhost::validate
