/*
 * Runs one module's fuzzing inside a child process and reports each step to a result file that the
 * parent reads while the child is still running. runChild opens that file and arms the crash
 * handlers, so a fatal signal still leaves a CRASH line, and a WHERE line once the stack is
 * symbolised. It then either checks one patch, or draws plans one after another from per-execution
 * seeds until the time share is spent. Every record is written at once with plain write calls, so
 * a line written before a crash or hang is already in the file. The handler and the result file
 * share one descriptor through crashFd, which catchCrashes sets before any execution runs.
 */
#include "FuzzChild.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "Child.h"
#include "Execution.h"
#include "FuzzPlan.h"
#include "Library.h"
#include "RealTimeGuard.h"

namespace kvxhost::fuzz {

namespace {

// Owns the append-only descriptor of the result file. The open has no O_CREAT, so the parent must
// already have made the file, and O_NOFOLLOW makes the open fail when the final path component is
// a symbolic link.
class ResultFile {
public:
    explicit ResultFile(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)) {}
    ~ResultFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Written at once: the line must be there when the next call crashes.
    void line(std::initializer_list<std::string> fields) {
        std::string text;
        // Each field is escaped as the validator escapes it, and the fields are joined by tabs,
        // with no tab before the first because text is still empty then.
        for (const std::string& f : fields) text += (text.empty() ? "" : "\t") + validate::escapeField(f);
        text += '\n';
        const char* p = text.data();
        size_t n = text.size();
        // A short write goes on from where it stopped; an error or a zero-byte write drops the
        // rest of the line, since nothing here can report it.
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w <= 0) return;
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

private:
    int fd_;
};

// Descriptor of the result file for onCrash: -1 until catchCrashes sets it, and left at -1 under
// the sanitizers.
int crashFd = -1;

// The same loop as ResultFile::line, for text already formatted, so onCrash can use it on both the
// result file and standard error.
void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Says which signal ended the execution first (async-signal-safe), then where: the stack,
// symbolised here as the real-time watch symbolises its findings. That allocates and
// may start addr2line, which a crashed process may not survive; the alarm bounds it, and
// the first line has told the parent what happened whatever comes after.
void onCrash(int signal) {
    // Built by hand, without any formatting call, so that the first report needs only write:
    // "CRASH\t", then the signal number in one or two digits; signal 11 gives "CRASH\t11\n".
    char line[32];
    int n = 0;
    line[n++] = 'C', line[n++] = 'R', line[n++] = 'A', line[n++] = 'S', line[n++] = 'H', line[n++] = '\t';
    if (signal >= 10) line[n++] = static_cast<char>('0' + signal / 10);
    line[n++] = static_cast<char>('0' + signal % 10);
    line[n++] = '\n';
    (void)::write(crashFd, line, static_cast<size_t>(n));
    // Everything after this point may hang; SIGALRM's default action ends the process after ten
    // seconds.
    alarm(10);
    realtime::RawViolation raw;
    raw.function = "a crash";
    raw.count = 1;
    raw.frameCount = backtrace(raw.frames, realtime::RawViolation::maxFrames);
    const realtime::Violation v = realtime::symbolise(raw);
    std::string where, stack;
    for (const std::string& frame : v.stack) {
        // Frames whose text starts with libc.so or kvxhost are skipped when choosing the frame for
        // WHERE; the first other frame is taken as the place of the crash. The printed stack
        // starts at that frame and stops taking frames once it holds 2000 characters or more.
        const bool host = frame.rfind("libc.so", 0) == 0 || frame.rfind("kvxhost", 0) == 0;
        if (where.empty() && !host) where = frame;
        if (!where.empty() && stack.size() < 2000) stack += "  " + frame + "\n";
    }
    if (!where.empty()) writeAll(crashFd, "WHERE\t" + validate::escapeField(where) + "\n");
    // The signal is named by its abbreviation when the C library knows it, as "SIGSEGV", and
    // otherwise by number. The handler then restores the default action and raises the signal
    // again, so the process ends by that signal and the parent's wait status shows it.
    writeAll(STDERR_FILENO, std::string("kvxhost fuzz: crashed with ") + (sigabbrev_np(signal) ? "SIG" : "signal ") +
                                (sigabbrev_np(signal) ? sigabbrev_np(signal) : std::to_string(signal).c_str()) +
                                "; the stack, innermost first:\n" + stack);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Without sanitizers, points the handler at the result file and installs it for six fatal signals;
// under a sanitizer it does nothing, and crashFd stays -1.
void catchCrashes(int resultFd) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under the sanitizers their own reports (on standard error) say more.
    crashFd = resultFd;
    // Called here, once and before any execution runs, not inside the handler.
    realtime::warmUp();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onCrash;
    // SA_RESETHAND restores the default action as the handler is entered, so a second fault inside
    // the handler ends the process instead of recursing. SA_NODEFER leaves the signal unblocked
    // inside the handler, so such a fault, or the final raise, is delivered at once.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigaction(s, &action, nullptr);
#else
    (void)resultFd;
    (void)&onCrash;
#endif
}

}  // namespace

// Returns 2 only when the result file cannot be opened. Every other outcome, failures included,
// returns 0 and is told by the file's lines or by how the process ends.
int runChild(const ChildSettings& s) {
    ResultFile result(s.resultPath);
    if (!result.open()) {
        std::fprintf(stderr, "kvxhost fuzz: %s: cannot write the results there\n", s.resultPath.c_str());
        return 2;
    }
    catchCrashes(result.descriptor());
    // Patch-check mode runs the given patch once and answers with one line, FAIL or PASS, with no
    // DRAWS, EXEC or DONE lines.
    if (!s.checkPatch.empty()) {
        const Verdict verdict = runPatchFile(s.checkPatch, s.wild);
        if (verdict.failed())
            result.line({"FAIL", verdict.kind, verdict.message});
        else
            result.line({"PASS"});
        return 0;
    }
    ModuleDescription module;
    bool draws = false;
    try {
        bool found = false;
        // If the description lists the ID more than once, the last matching entry wins. A missing
        // ID is reported as a FAIL line of kind "could not run", as is any error from reading the
        // description or from guiDraws.
        for (const ModuleDescription& m : readDescription(s.library))
            if (m.idUtf8 == s.moduleId) {
                module = m;
                found = true;
            }
        if (!found) throw std::runtime_error(s.library + ": the description lists no module \"" + s.moduleId + "\"");
        draws = guiDraws(s.library, module);
    } catch (const std::exception& e) {
        result.line({"FAIL", "could not run", e.what()});
        return 0;
    }
    // DRAWS comes before the first EXEC, so the parent can draw a failed execution again with the
    // same draws value.
    result.line({"DRAWS", draws ? "1" : "0"});
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    uint64_t n = 0, slowestSeed = 0;
    double slowest = -1, covered = 0;
    // What the plans can touch: every input of the processor, every pin of the GUI, and the
    // gestures of a GUI on a panel.
    int pins = 0;
    // Only processor inputs are counted; outputs add 0. The GUI pins are added when any kind is
    // positive, so 3 inputs, 1 output and 4 GUI pins with one positive kind give 7.
    for (const PinDescription& p : module.processorPins) pins += p.output ? 0 : 1;
    if (std::any_of(module.kinds.begin(), module.kinds.end(), [](int32_t k) { return k > 0; }))
        pins += static_cast<int>(module.guiPins.size());
    Coverage coverage;
    // COVER fields: pins touched, pins reachable, gestures touched, and gesture kinds reachable,
    // which is 0 when the GUI does not draw and is read by the parent as no panel.
    const auto cover = [&] {
        result.line({"COVER", std::to_string(coverage.pinsTouched()), std::to_string(pins),
                     std::to_string(coverage.gesturesTouched()), std::to_string(draws ? gestureKinds : 0)});
    };
    // A do-while loop, so at least one execution runs even when the time share is already spent.
    do {
        // Each seed comes from the module seed and the execution index, so execution n can be
        // drawn again from the module seed, or straight from the seed on its EXEC line.
        const uint64_t seed = executionSeed(s.moduleSeed, n);
        // Written before the plan runs, so after a crash or hang the last EXEC line names the
        // execution that failed.
        result.line({"EXEC", std::to_string(n), std::to_string(seed)});
        const double began = elapsed();
        const Plan plan = makePlan(seed, s.library, module, draws);
        const Verdict verdict = runPlan(plan, s.scratchPatch);
        // Added before the verdict is checked, so the final COVER line of a failing run includes
        // the plan that failed.
        coverage.add(plan);
        if (verdict.failed()) {
            cover();
            result.line({"FAIL", verdict.kind, verdict.message});
            return 0;
        }
        // Limits COVER lines to about one per second of wall time.
        if (elapsed() - covered >= 1.0) {
            covered = elapsed();
            cover();
        }
        // slowest starts at -1, so the first execution always sets it, even if it took 0 seconds.
        if (elapsed() - began > slowest) {
            slowest = elapsed() - began;
            slowestSeed = seed;
        }
        ++n;
    } while (elapsed() < s.seconds);
    cover();
    char seconds[32], slowestText[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", elapsed());
    std::snprintf(slowestText, sizeof slowestText, "%.3f", slowest);
    // DONE fields: executions, seconds elapsed, the seed of the slowest execution, and that
    // execution's seconds.
    result.line({"DONE", std::to_string(n), seconds, std::to_string(slowestSeed), slowestText});
    return 0;
}

}  // namespace kvxhost::fuzz
