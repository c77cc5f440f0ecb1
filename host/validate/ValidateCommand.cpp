// kvxhost validate: the parent side. It reads each library's module description,
// then runs the checks in child processes (this executable again, with --child): one
// for the library as a whole and one per described module, so that a crash or a hang
// is that module's failure and the run goes on. It gathers the children's result
// files into one report (and, with --json, a machine-readable one). Its options,
// scheduling of children and reports have a file each.
#include "ValidateCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Checks.h"
#include "Child.h"
#include "CommandLine.h"
#include "Destinations.h"
#include "Library.h"
#include "Random.h"
#include "ValidateOptions.h"
#include "ValidateReports.h"
#include "ValidateSchedule.h"

namespace kvxhost {

namespace {

using namespace validate;

// The long help text CommandLine shows for validate; it lists what the checks cover, so it has to
// follow the check list when checks are added or changed.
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
    "object past render. processor/syscalls denies the audio thread's calls every\n"
    "system call but reading the clock (clock_gettime, clock_getres, gettimeofday,\n"
    "time, getcpu) and waking another thread (futex's wake and requeue operations,\n"
    "futex_wake), with starting a thread and the signal calls the watch itself needs\n"
    "(clone with CLONE_THREAD, rt_sigreturn, rt_sigprocmask, restart_syscall); a\n"
    "process (fork, execve) and another architecture's calls are refused as well as\n"
    "reported. processor/cost reports the time per sample (see\n"
    "--budget-ns-per-sample). Processors run under flush-to-zero and\n"
    "denormals-are-zero, as hosts run them; processor/denormals fails subnormal output\n"
    "and a call that leaves the floating-point control word changed, and gives what\n"
    "subnormal input costs as a figure. module/concurrency runs the processor on a\n"
    "thread of its own while the GUI side is flooded, and fails a lost or reordered\n"
    "message. Each module runs in a child process of its own (-j at once), so a\n"
    "crash or a hang is reported as its failure.";

// Shown after the options in the help; statuses 0, 1 and 2 in it match what runValidate returns
// below.
const char* const notes =
    "A report never goes over a library or a description, anything but a regular\n"
    "file (a FIFO, a device), or an existing file that is not a report of the same\n"
    "kind, and its folder must exist; such a path is a usage error before anything\n"
    "runs: name a new file, or an earlier report to replace.\n"
    "\n"
    "Each check says PASS only when it judged and found nothing; FAIL; SKIP when it did\n"
    "not run (filtered out, or nothing of the module it applies to); NOTE when it ran but\n"
    "judged nothing, with why (no --budget-ns-per-sample for processor/cost). A library\n"
    "that cannot be loaded fails whatever --only and --skip say.\n"
    "\n"
    "exit status: 0 when no check failed (each passed, was skipped or noted), 1 when\n"
    "any failed, 2 for a usage error, 128 + the signal when interrupted (130 for\n"
    "Ctrl-C), having ended its child processes and removed its temporary files\n";

// Runs when the parent started this executable again with --child: copies the options a child
// needs into ChildSettings and returns runChild's status as the process's exit status.
int runChildMode(const ValidateOptions& o) {
    // A child checks exactly one library and must have a result file to write; anything else is a
    // usage error, status 2.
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

// Two passes over the check list: the first finds the longest name, so the second can pad every
// name to it and start the descriptions in one column.
void printCheckList() {
    size_t width = 0;
    for (const validate::CheckInfo& c : validate::checkList()) width = std::max(width, std::strlen(c.name));
    for (const validate::CheckInfo& c : validate::checkList())
        std::printf("%-*s  %s\n", static_cast<int>(width), c.name, c.what);
}

}  // namespace

int runValidate(const std::vector<std::string>& args) {
    ValidateOptions o;
    CommandLine line("validate", "[options] LIB.kvx...", description, notes);
    // Negative means go on; zero or more is an exit status already decided, such as after help or
    // a usage error.
    const int parsed = parseOptions(args, o, line);
    if (parsed >= 0) return parsed;
    // Child mode leaves before the parent's own checks below, which only the parent needs.
    if (o.child) return runChildMode(o);
    if (o.list) {
        printCheckList();
        return 0;
    }
    if (o.libraries.empty()) return line.usageError("name at least one library (.kvx)");
    // Both reports would go to one path, and the second would replace the first.
    if (!o.jsonPath.empty() && o.jsonPath == o.junitPath)
        return line.usageError("--json and --junit name the same file, " + o.jsonPath);
    media::Destinations destinations;
    // Every library and its description are registered as files that are read, so reportProblem
    // refuses a report path that names one of them.
    for (const std::string& library : o.libraries) {
        destinations.reads(library, "a library to validate");
        destinations.reads(descriptionPath(library), "the description of a library to validate");
    }
    // Read before patternProblem, which checks each disabled pattern against the known checks and
    // modules; a malformed file is a usage error, status 2.
    if (!o.disableFile.empty()) {
        try {
            o.disabled = readDisableFile(o.disableFile);
        } catch (const std::exception& e) {
            return line.usageError(std::string("--disable-file ") + e.what());
        }
        destinations.reads(o.disableFile, "the list of disabled checks");
    }
    // Each report path is checked now, before any child runs, so a bad path costs no run; the
    // first problem found ends with status 2.
    for (const auto& [option, path, kind] : {std::make_tuple("--json", o.jsonPath, ReportKind::json),
                                             std::make_tuple("--junit", o.junitPath, ReportKind::junit),
                                             std::make_tuple("--trace", o.tracePath, ReportKind::trace)}) {
        if (path.empty()) continue;
        const std::string problem = reportProblem(option, path, kind, destinations);
        if (!problem.empty()) return line.usageError(problem);
    }
    if (const std::string problem = patternProblem(o); !problem.empty()) return line.usageError(problem);

    // Wall time of the whole run, over every round, for the summary line and the reports.
    const auto started = std::chrono::steady_clock::now();
    std::printf("kvxhost validate: seed %llu, strictness %d%s\n", static_cast<unsigned long long>(o.seed), o.strictness,
                o.shuffle ? ", children started in an order drawn from the seed" : "");
    std::vector<CheckOutcome> all;
    std::vector<ChildTime> times;
    Tallies tallies;
    std::unique_ptr<TraceWriter> trace;
    if (!o.tracePath.empty()) {
        try {
            // A trace file that cannot be started ends the run with status 1 before any child is
            // started.
            trace = std::make_unique<TraceWriter>(o);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvxhost validate: %s\n", e.what());
            return 1;
        }
    }
    // Drawn from the run's seed, so that --seed repeats the order too.
    Random order(o.seed ^ 0x5348554646ull);
    for (int round = 1; round <= o.repeat; ++round) {
        if (o.repeat > 1) std::printf("round %d of %d\n", round, o.repeat);
        // Built anew each round, so one round's outcomes never mix with the previous round's.
        std::vector<LibraryRun> libraries(o.libraries.size());
        for (size_t i = 0; i < libraries.size(); ++i) {
            libraries[i].path = o.libraries[i];
            libraries[i].round = round;
            prepareLibrary(libraries[i]);
        }
        // Gets the order source only with --shuffle; without it the scheduler receives null.
        ChildScheduler scheduler(o, libraries, o.shuffle ? &order : nullptr);
        scheduler.start();
        // Printed in the order named, each once it is whole, whatever order the children ran in.
        for (size_t i = 0; i < libraries.size(); ++i) {
            // Blocks on library i alone; later libraries may still be running, so printing starts
            // before the whole round has ended.
            scheduler.waitFor(i);
            std::printf("%s\n", libraries[i].path.c_str());
            const std::vector<CheckOutcome> outcomes = libraries[i].outcomes();
            // Also counts each outcome into tallies, and tallies.failed decides the exit status.
            printOutcomes(o, outcomes, tallies);
            all.insert(all.end(), outcomes.begin(), outcomes.end());
            LibraryRun& l = libraries[i];
            // The trace takes the library's events now: they are not kept for the end.
            if (l.runsChildren) {
                if (trace != nullptr) trace->add(l.libraryJob.trace.events);
                // An empty module name marks the library-wide child; printTimes shows it as
                // "(library checks)".
                times.push_back({l.path, "", round, l.libraryJob.seconds, std::string()});
            }
            for (const std::unique_ptr<ChildJob>& job : l.moduleJobs)
                if (job != nullptr) {
                    if (trace != nullptr) trace->add(job->trace.events);
                    times.push_back({l.path, job->module, round, job->seconds, std::string()});
                }
        }
        // Ends this round's scheduler before the next round builds its own.
        scheduler.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printTimes(o, times);
    std::printf("\nkvxhost validate: seed %llu, %.1f s, %d child process%s at once\n",
                static_cast<unsigned long long>(o.seed), seconds, o.jobs, o.jobs == 1 ? "" : "es");
    std::printf("%d passed, %d failed, %d skipped, %d noted (ran, judged nothing)\n", tallies.passed, tallies.failed,
                tallies.skipped, tallies.noted);
    std::fflush(stdout);
    // Reports are written only when one was asked for; if writing them fails, the status is 1 even
    // when every check passed.
    if ((!o.jsonPath.empty() || !o.junitPath.empty() || !o.tracePath.empty()) &&
        !writeReports(o, all, times, tallies, seconds, trace.get()))
        return 1;
    // Skipped and noted checks do not fail the run.
    return tallies.failed == 0 ? 0 : 1;
}

}  // namespace kvxhost
