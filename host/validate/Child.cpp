/*
 * Runs one child process of the validator: it opens the empty result file the parent made,
 * installs signal handlers, and then runs either the library-wide checks or one module's
 * registration, per-kind and concurrency checks through a CheckRunner. runChecked and at keep the
 * running check's name and context in fixed buffers. The signal handlers read those buffers to
 * write CRASH or HANG lines with write(2) alone, so a dying or hung child still tells the parent
 * where it was. The file also holds the field escaping the parent reads back, seed derivation,
 * --skip and --only matching, and the Check verdict text.
 */
#include "Child.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Checks.h"
#include "Random.h"
#include "RealTimeGuard.h"
#include "RegularFile.h"
#include "Trace.h"

namespace kvxhost::validate {

namespace {

// Read by the signal handlers, so it is a fixed array that formatting fills in place; runChecked
// empties it at each check's start.
char contextText[512] = "";
const std::string skippedByFilters = "skipped by --skip or --only";
// The running check's name, empty between checks; names over 127 bytes are cut short by snprintf.
char checkText[128] = "";
// Stays -1 until runChild opens the result file, so a write before that fails and writeRaw just
// returns.
int resultFd = -1;

// Async-signal-safe: write(2) only, over text prepared before the signal.
void writeRaw(const char* text) {
    // A short write resumes where it stopped; an error or zero return ends the line silently,
    // since a signal handler has nowhere to report it.
    size_t n = strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(resultFd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Unlike escapeField this allocates nothing: tabs and newlines become spaces in a stack buffer, so
// a field cannot split the line. At most 1098 bytes are kept.
void writeEscapedRaw(const char* text) {
    char buffer[1100];
    size_t o = 0;
    for (const char* p = text; *p != '\0' && o + 2 < sizeof buffer; ++p) {
        if (*p == '\t' || *p == '\n') {
            buffer[o++] = ' ';
        } else {
            buffer[o++] = *p;
        }
    }
    buffer[o] = '\0';
    writeRaw(buffer);
}

// Once the CRASH line is written, the default action is restored and the signal raised again, so
// the process still dies of it and the parent sees the real signal. sigabbrev_np answers the name
// without "SIG", e.g. "SEGV".
void onFatalSignal(int signal) {
    writeRaw("CRASH\t");
    writeRaw(sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "?");
    writeRaw("\t");
    writeEscapedRaw(checkText);
    writeRaw("\t");
    writeEscapedRaw(contextText);
    writeRaw("\n");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The parent sends SIGUSR1 to a child it thinks hung. _exit with status 3 ends it at once without
// running destructors or atexit handlers, which could hang too.
void onHangQuery(int) {
    writeRaw("HANG\t");
    writeEscapedRaw(checkText);
    writeRaw("\t");
    writeEscapedRaw(contextText);
    writeRaw("\n");
    _exit(3);
}

// SIGUSR1 keeps default flags. The fatal signals use SA_RESETHAND, so a second fault inside the
// handler kills the process, and SA_NODEFER, so the raise inside the handler is delivered at once.
void installSignalHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onHangQuery;
    sigaction(SIGUSR1, &action, nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under the sanitizers their own reports (on standard error) say more.
    action.sa_handler = onFatalSignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigaction(s, &action, nullptr);
#else
    (void)&onFatalSignal;
#endif
}

}  // namespace

// vsnprintf truncates to 511 bytes plus the terminator.
void setContext(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(contextText, sizeof contextText, format, args);
    va_end(args);
}

const char* context() { return contextText; }

// The backslash is doubled first so that unescapeField can undo every escape, e.g. a tab becomes
// the two characters backslash and t, and a backslash becomes two backslashes.
std::string escapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Any other escaped character is taken as itself, and a lone backslash at the very end is kept.
std::string unescapeField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Only the file name counts, so the same library in another directory gets the same seed. The
// newline keeps "ab"+"c" apart from "a"+"bc", and the library checks pass an empty module ID.
uint64_t moduleSeed(uint64_t runSeed, const std::string& libraryPath, const std::string& moduleId) {
    const size_t slash = libraryPath.rfind('/');
    const std::string file = slash == std::string::npos ? libraryPath : libraryPath.substr(slash + 1);
    return runSeed ^ hashName(file + "\n" + moduleId);
}

bool patternMatches(const std::string& pattern, const std::string& moduleId, const std::string& check) {
    for (const std::string& name : {check, moduleId, moduleId + ":" + check})
        if (!name.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// Only the first kept_ (6) texts are stored, but every failure is counted.
void Check::fail(const std::string& message) {
    if (messages_.size() < kept_) messages_.push_back(message);
    ++failures_;
}

// For example, 8 failures give the 6 kept texts on separate lines, then "(2 more failures)".
std::string Check::message() const {
    std::string text;
    for (const std::string& m : messages_) text += (text.empty() ? "" : "\n") + m;
    if (failures_ > static_cast<int64_t>(messages_.size()))
        text += "\n(" + std::to_string(failures_ - static_cast<int64_t>(messages_.size())) + " more failures)";
    return text;
}

// The static vector is built on first call and shared afterwards.
const std::vector<CheckInfo>& checkList() {
    // clang-format off
    static const std::vector<CheckInfo> checks{
        {"description", "the module description beside the library: IDs, kinds, pins"},
        {"library/load", "the library loads and MP_GetFactory answers a factory"},
        {"library/factory", "the factory's interfaces and reference counts"},
        {"library/describe-sdk", "the SDK version and build text, within the capacity given"},
        {"library/unknown-module", "unknown and empty module IDs are refused"},
        {"processes", "no process the library started is still running when a child process of the validator "
                      "ends (found by the parent, in the child's process group)"},
        {"module/load", "a module's child process finds the library and the module"},
        {"registration", "each described kind is created, others are refused"},
        {"processor/lifecycle", "processors created and released, several alive at once"},
        {"processor/interfaces", "queryInterface and reference counting of a processor"},
        {"processor/pins", "described audio pins are bound, others refused"},
        {"processor/processing", "blocks of many sizes and rates with random events: guard samples, "
                                 "unwritten outputs, NaN and infinity, moved buffers"},
        {"processor/realtime", "no allocation, lock or sleep in the audio thread's calls"},
        {"processor/syscalls", "no system call in the audio thread's calls but reading the clock and waking "
                               "another thread: every other is denied"},
        {"processor/cost", "time per sample over the rates and block sizes of processing, against "
                           "--budget-ns-per-sample (noted, not judged, without one)"},
        {"processor/denormals", "under flush-to-zero and denormals-are-zero, as hosts run processors: no subnormal "
                                "output, the floating-point control word left as found; subnormal input's cost as "
                                "a figure"},
        {"processor/host-references", "every host reference a processor takes is given back"},
        {"processor/binding", "blocks run with buffers left unbound, or rebound to null"},
        {"legacy-gui/lifecycle", "legacy GUIs created and released"},
        {"legacy-gui/interfaces", "queryInterface and reference counting of a legacy GUI"},
        {"legacy-gui/pins", "described GUI pins are taken, others refused"},
        {"legacy-gui/traffic", "random pin values, and what the GUI sends back"},
        {"legacy-gui/host-without-interfaces", "a host offering no GUI interface is refused cleanly"},
        {"legacy-gui/host-references", "every host reference a legacy GUI takes is given back"},
        {"gui/lifecycle", "GUIs created and released"},
        {"gui/interfaces", "queryInterface and reference counting of a GUI"},
        {"gui/pins", "described GUI pins are taken, others refused"},
        {"gui/traffic", "random pin values, and what the GUI sends back"},
        {"gui/host-without-interfaces", "a host offering no GUI interface is refused cleanly"},
        {"gui/host-references", "every host reference a GUI takes is given back"},
        {"graphics/interfaces", "the graphics faces of a GUI that draws share one object and count"},
        {"graphics/layout", "measure and arrange answer numbers, never NaN"},
        {"graphics/render", "rendering at sizes from 0 x 0 to very large releases every object, "
                            "balances its clips"},
        {"graphics/pointer", "random pointer, wheel and hover input: no NaN sent, no capture kept"},
        {"graphics/menus", "popup menus completed with a choice, cancelled, out of order and late"},
        {"graphics/drawing", "drawn with the real drawing services at several sizes and 2x: nothing outside "
                             "its rectangle, the same pixels twice, no object kept past render"},
        {"module/concurrency", "the processor runs blocks on its own thread while the GUI side is flooded with "
                               "pin values and messages: nothing lost or reordered, the real-time rules kept"},
    };
    // clang-format on
    return checks;
}

// ---- CheckRunner ----

CheckRunner::CheckRunner(int fd, std::string moduleId, const ChildSettings& settings)
    : fd_(fd), moduleId_(std::move(moduleId)), settings_(settings),
      seed_(moduleSeed(settings.seed, settings.libraryPath, settings.libraryChecks ? "" : settings.moduleId)) {}

// Each line goes out through writeRaw on the descriptor opened O_APPEND, the same path the signal
// handlers use.
void CheckRunner::write(const std::string& line) { writeRaw((line + "\n").c_str()); }

// The AT line lets the parent name the spot of a hang, and contextText lets a crash report name it
// too.
void CheckRunner::at(const std::string& where) {
    setContext("%s", where.c_str());
    write("AT\t" + escapeField(checkText) + "\t" + escapeField(where));
}

bool CheckRunner::wanted(const std::string& check) const {
    bool wanted = settings_.only.empty();
    for (const std::string& p : settings_.only)
        if (patternMatches(p, moduleId_, check)) wanted = true;
    for (const std::string& p : settings_.skip)
        if (patternMatches(p, moduleId_, check)) wanted = false;
    return wanted;
}

// A filtered-out check gets a RESULT SKIP line with no BEGIN and no seconds field.
void CheckRunner::run(const std::string& check, const std::function<void(Check&)>& fn) {
    if (!wanted(check)) {
        write("RESULT\t" + escapeField(check) + "\tSKIP\t" + escapeField(skippedByFilters));
        return;
    }
    runChecked(check, fn, false);
}

void CheckRunner::runAlways(const std::string& check, const std::function<void(Check&)>& fn) {
    runChecked(check, fn, !wanted(check));
}

// checkText is set before fn runs so that a crash inside it names this check, and contextText is
// cleared so that it cannot carry the previous check's spot.
void CheckRunner::runChecked(const std::string& check, const std::function<void(Check&)>& fn, bool filteredOut) {
    std::snprintf(checkText, sizeof checkText, "%s", check.c_str());
    contextText[0] = '\0';
    // The start on the steady clock, which the parent shares, for a check that never ends.
    const auto started = std::chrono::steady_clock::now();
    write("BEGIN\t" + escapeField(check) + "\t" +
          std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count()));
    Check result;
    // Only std::exception is caught and turned into a failure; anything else leaves runChecked
    // with no RESULT line written.
    try {
        fn(result);
    } catch (const std::exception& e) {
        result.fail(std::string("the validator stopped this check: ") + e.what());
    }
    trace::flush();
    trace::check(check, std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count(),
                 trace::nowNs());
    // The order decides: any failure is FAIL even when the filters left the check out, a
    // filtered-out pass is SKIP whatever the check said, and NOTE only when nothing failed or
    // skipped.
    const char* status = result.failed()                    ? "FAIL"
                         : filteredOut                      ? "SKIP"
                         : !result.skipReason().empty()     ? "SKIP"
                         : !result.unjudgedReason().empty() ? "NOTE"
                                                            : "PASS";
    std::string message = result.failed()                ? result.message()
                          : filteredOut                  ? skippedByFilters + " (it ran all the same, and passed)"
                          : !result.skipReason().empty() ? result.skipReason()
                                                         : result.unjudgedReason();
    if (result.failed() && filteredOut)
        message += "\n(judged whatever --only and --skip say: nothing else can be checked without it)";
    // Notes are added only to a check that neither skipped itself nor was filtered out.
    if (!result.notes().empty() && result.skipReason().empty() && !filteredOut)
        message += (message.empty() ? "" : "\n") + result.notes();
    // A filtered-out check that passed reports no figures; one that failed keeps them.
    for (const Figure& f : filteredOut && !result.failed() ? std::vector<Figure>{} : result.figures()) {
        char value[48];
        // %.17g prints enough digits for the double to read back exactly.
        std::snprintf(value, sizeof value, "%.17g", f.value);
        write("FIGURE\t" + escapeField(check) + "\t" + escapeField(f.name) + "\t" + value);
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    write("RESULT\t" + escapeField(check) + "\t" + status + "\t" + escapeField(message) + "\t" + seconds);
    // Cleared so that a crash between checks reports an empty check field.
    checkText[0] = '\0';
}

void CheckRunner::skipGroup(const std::string& group, const std::string& reason) {
    write("RESULT\t" + escapeField(group) + "\tSKIP\t" + escapeField(reason));
}

void CheckRunner::done() { write("DONE"); }

// Upper-case hex in braces, 38 characters plus the terminator, which fits the 40 bytes.
std::string guidText(const gmpi::MpGuid& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2, id.data3,
                  id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6],
                  id.data4[7]);
    return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- the child's main ----

int runChild(const ChildSettings& settings) {
    // Only the empty file the parent made takes results: not a FIFO (the open would wait
    // for a reader), not a device, and not a file that holds something already.
    std::string refused;
    // stat comes first so that a FIFO is turned away without the open waiting for a reader.
    struct stat status {};
    if (::stat(settings.resultPath.c_str(), &status) != 0) {
        refused = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        refused = std::string(kindOfFile(status.st_mode)) + " of that name is in the way";
    } else {
        // O_NONBLOCK keeps the open from blocking if a FIFO took the name after stat. The fstat
        // below checks the file actually opened, which must be a regular file of size 0.
        resultFd = ::open(settings.resultPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (resultFd < 0) {
            refused = std::strerror(errno);
        } else if (::fstat(resultFd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0) {
            refused = "the file is not an empty regular file, so not one this validator made";
            ::close(resultFd);
            resultFd = -1;
        }
    }
    if (!refused.empty()) {
        std::fprintf(stderr, "kvxhost validate: %s: cannot write the results there: %s\n", settings.resultPath.c_str(),
                     refused.c_str());
        return 2;
    }
    ::fcntl(resultFd, F_SETFL, O_APPEND);
    if (!settings.tracePath.empty()) {
        const std::string problem = trace::open(settings.tracePath);
        if (!problem.empty()) {
            std::fprintf(stderr, "kvxhost validate: %s: cannot write the trace there: %s\n", settings.tracePath.c_str(),
                         problem.c_str());
            return 2;
        }
        trace::nameThread("main: the checks' UI and audio calls");
    }
    // The handlers come after the result file is open, since they write to resultFd.
    installSignalHandlers();
    realtime::warmUp();
    CheckRunner runner(resultFd, settings.moduleId, settings);
    // The library run's seed was derived with an empty module ID in the constructor above.
    if (settings.libraryChecks) {
        runLibraryChecks(runner, settings.libraryPath);
        runner.done();
        return 0;
    }
    // The parent has read the description and run the library checks already; a
    // failure here is reported by the first check that needs the library.
    std::vector<ModuleDescription> modules;
    std::unique_ptr<Library> library;
    std::string problem;
    try {
        modules = readDescription(settings.libraryPath);
        library = std::make_unique<Library>(settings.libraryPath);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    const ModuleDescription* module = nullptr;
    // When the description lists the ID more than once, the last entry wins.
    for (const ModuleDescription& m : modules)
        if (m.idUtf8 == settings.moduleId) module = &m;
    // Reported through runAlways so that the failure shows even when --only or --skip leave
    // module/load out; problem is empty when loading worked but the ID was not found.
    if (library == nullptr || module == nullptr) {
        runner.runAlways("module/load", [&](Check& check) {
            check.fail(problem.empty()
                           ? settings.libraryPath + ": the description lists no module " + quoted(settings.moduleId)
                           : problem);
        });
        runner.done();
        return 0;
    }
    const std::vector<int32_t> creatable = runRegistrationChecks(runner, *library, *module);
    for (int32_t kind : module->kinds) {
        if (std::find(creatable.begin(), creatable.end(), kind) == creatable.end()) {
            runner.skipGroup(kind == 0   ? "processor/*"
                             : kind == 1 ? "legacy-gui/*"
                                         : "gui/*",
                             "not run: the library does not create this kind (see registration)");
            continue;
        }
        if (kind == 0) runProcessorChecks(runner, *library, *module);
        if (kind == 1 || kind == 2) runGuiChecks(runner, *library, *module, kind);
        if (kind == 2) runGraphicsChecks(runner, *library, *module);
    }
    // It runs after the per-kind groups and skips itself when no processor could be created.
    runConcurrencyCheck(runner, *library, *module, creatable);
    runner.done();
    // Instances are gone; unload the library before exit like a host would.
    library.reset();
    return 0;
}

}  // namespace kvxhost::validate
