/*
 * Reads validate's command line into ValidateOptions and answers the run's questions about it.
 * parseOptions binds each option to a field and lets CommandLine do the parsing. runValidate then
 * fills disabled with readDisableFile and calls patternProblem, which tests every --module,
 * --skip, --only and disabled pattern against the libraries' described modules and the check list.
 * moduleWanted, skippedModule and disabledBy are lookups over those lists, each scanning its
 * patterns in order.
 */
#include "ValidateOptions.h"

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

// A file's text as a message may show it: control characters (an escape sequence that
// would colour the terminal, a stray carriage return) written as \xHH.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass unchanged, so UTF-8 text survives; only C0 control bytes
        // and DEL are escaped, so an escape byte becomes \x1B.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            // The backslash, the x, two hex digits and the terminator fit in the eight bytes.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int parseOptions(const std::vector<std::string>& args, ValidateOptions& o, CommandLine& line) {
    CLI::App& app = line.app();
    // A positional option: the arguments that no option takes are the library paths.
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
    app.add_option("--trace-limit", o.traceLimitMiB,
                   "the most the --trace may hold, in MiB (default 256):\nlater children's events are left out, "
                   "counted")
        ->type_name("MIB")
        ->check(wholeNumberValidator("a number of MiB from 1 to 65536", 1, 65536));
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
    // The empty group hides each of these from --help.
    app.add_flag("--library-checks", o.libraryChecks)->group("");
    app.add_option("--module-id", o.moduleId)->group("");
    app.add_option("--result", o.resultPath)->group("");
    app.add_option("--trace-events", o.traceEvents)->group("");
    const int status = line.parse(args);
    // seed->count() tells an explicit --seed 0 from no --seed at all, which the default value of
    // o.seed could not.
    if (status >= 0) return status;
    // Combines two draws, the first shifted 20 bits up, so the seed is not limited to a single
    // draw's range; the run prints it, so the run can be repeated.
    if (seed->count() == 0) o.seed = (static_cast<uint64_t>(std::random_device{}()) << 20) ^ std::random_device{}();
    // hardware_concurrency may return 0 when it cannot tell; max keeps at least one job.
    if (o.jobs == 0) o.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return -1;
}

bool moduleWanted(const ValidateOptions& o, const std::string& id) {
    if (o.modules.empty()) return true;
    for (const std::string& p : o.modules)
        if (p == id || patternMatches(p, id, "")) return true;
    return false;
}

const Disabled* disabledBy(const ValidateOptions& o, const std::string& module, const std::string& check) {
    // The first matching entry wins, in file order, so its reason and line number are the ones
    // reported.
    for (const Disabled& d : o.disabled)
        if (patternMatches(d.pattern, module, check)) return &d;
    return nullptr;
}

std::string disabledText(const ValidateOptions& o, const Disabled& d) {
    return "disabled: " + d.reason + " (" + o.disableFile + ":" + std::to_string(d.line) + ")";
}

bool skippedModule(const ValidateOptions& o, const std::string& id) {
    // Each pattern is matched against the module alone, with an empty check.
    for (const std::string& p : o.skip)
        if (patternMatches(p, id, "")) return true;
    return false;
}

std::string patternProblem(const ValidateOptions& o) {
    std::vector<std::string> ids;
    for (const std::string& library : o.libraries) {
        try {
            for (const ModuleDescription& m : readDescription(library)) ids.push_back(m.idUtf8);
        } catch (const std::exception&) {
            // Reported by the run itself, with the library's other problems.
        }
    }
    std::string known;
    // The known IDs go into the message, so the user sees what a --module could have named.
    for (const std::string& id : ids) known += (known.empty() ? "" : ", ") + quoted(id);
    for (const std::string& p : o.modules) {
        bool found = false;
        for (const std::string& id : ids) found = found || p == id || patternMatches(p, id, "");
        if (!found)
            return "--module " + shellQuote(p) + " matches no module of the libraries (" +
                   (known.empty() ? std::string("none is described") : "their modules: " + known) + ")";
    }
    std::vector<std::string> checks;
    for (const CheckInfo& c : checkList()) checks.emplace_back(c.name);
    // Empty entries are added so that each pattern is also tried with no module or with no check;
    // a pattern that names only a check, or only a module, can then match.
    ids.emplace_back();
    checks.emplace_back();
    // Only the first pattern that matches nothing is reported, and checking stops there.
    for (const auto* list : {&o.skip, &o.only}) {
        for (const std::string& p : *list) {
            bool found = false;
            for (const std::string& id : ids)
                for (const std::string& check : checks) found = found || patternMatches(p, id, check);
            if (!found)
                return std::string(list == &o.skip ? "--skip " : "--only ") + shellQuote(p) +
                       " matches no check and no module (kvxhost validate --list names the checks)";
        }
    }
    for (const Disabled& d : o.disabled) {
        bool found = false;
        for (const std::string& id : ids)
            for (const std::string& check : checks) found = found || patternMatches(d.pattern, id, check);
        if (!found)
            return o.disableFile + ":" + std::to_string(d.line) + ": " + shellQuote(printable(d.pattern)) +
                   " matches no check and no module (kvxhost validate --list names the checks)";
    }
    return std::string();
}

std::vector<Disabled> readDisableFile(const std::string& path) {
    const std::vector<uint8_t> bytes = readRegularFile(path, "list of disabled checks", size_t{1} << 20);
    std::vector<Disabled> out;
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    // Strips spaces, tabs and carriage returns at both ends, so CRLF files read like LF files;
    // all-blank text gives an empty string.
    const auto trim = [](const std::string& text) {
        const size_t first = text.find_first_not_of(" \t\r");
        return first == std::string::npos ? std::string()
                                          : text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    };
    // The numbers count every line, blank and comment lines too, so they match the file's own line
    // numbers.
    for (int number = 1; std::getline(lines, line); ++number) {
        // The first '#' splits the line: "processor/cost  # slow here\r" gives the pattern
        // "processor/cost" and the reason "slow here", so a pattern cannot itself contain '#'.
        const size_t hash = line.find('#');
        const std::string pattern = trim(line.substr(0, hash));
        const std::string reason = hash == std::string::npos ? std::string() : trim(line.substr(hash + 1));
        // Blank lines and lines that start with '#' give an empty pattern and are passed over.
        if (pattern.empty()) continue;
        // A pattern with no '#', or with nothing after it, is refused, so every disabled check can
        // report why it is disabled.
        if (reason.empty())
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + shellQuote(printable(pattern)) +
                                     " has no reason (expected PATTERN # why it is disabled)");
        // Only the reason is made printable; the pattern is kept as written, because it is
        // matched.
        out.push_back({pattern, printable(reason), number});
    }
    return out;
}

}  // namespace kvxhost::validate
