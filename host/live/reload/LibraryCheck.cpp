/*
 * Runs the host binary as a child process under a time limit, collecting its standard output and
 * error as lines through one pipe. runChild forks and execs the arguments in a process group of
 * the child's own. It reads until the pipe closes or time runs out, kills the group on a hang, and
 * reaps the child. tryInChild reads a reload trial's lines as a protocol, and quickValidate
 * gathers the failed checks of the validate command. Both return an empty string on success and a
 * sentence otherwise.
 */
#include "LibraryCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ProcessGuard.h"
#include "ReloadTrial.h"

namespace kvxhost::live::reload {

namespace {

// Reads the child's lines until it closes its end or the time is up.
std::vector<std::string> readLines(int fd, std::chrono::milliseconds limit, bool& hung) {
    std::vector<std::string> lines;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    hung = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Polls one millisecond past the rounded-down time left, so a timed-out poll leaves the
        // deadline passed and the next turn reports a hang.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file means every copy of the write end is closed: the child, and anything it
        // started that inherited the end, are done writing.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines.push_back(pending.substr(0, end));
    }
    if (!pending.empty()) lines.push_back(pending);
    return lines;
}

std::string ending(const ChildRun& run, std::chrono::milliseconds limit) {
    if (run.hung) return "hung: no answer within " + std::to_string(limit.count()) + " ms";
    if (WIFSIGNALED(run.status)) return "crashed with " + guard::signalText(WTERMSIG(run.status));
    return "ended its process with exit status " + std::to_string(WEXITSTATUS(run.status));
}

}  // namespace

ChildRun runChild(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    ChildRun run;
    int ends[2];
    // O_CLOEXEC keeps both ends out of the executed program; the copies dup2 makes on 1 and 2 lack
    // the flag, so only those survive exec.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.cannotStart = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    // Everything the child needs is made before the fork: after it, only exec.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Flushes stdio buffers so that their contents are not written a second time from the child's
    // copy of them.
    std::fflush(nullptr);
    guard::InterruptsHeld held;  // until the child is in the guard's care
    const pid_t pid = ::fork();
    if (pid < 0) {
        run.cannotStart = std::string("fork: ") + std::strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return run;
    }
    if (pid == 0) {
        held.release();
        ::setpgid(0, 0);  // a group of its own, so what it starts goes with it
        ::dup2(ends[1], 1);
        ::dup2(ends[1], 2);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    guard::Guarded child = guard::Guarded::childProcess(pid);
    held.release();
    ::close(ends[1]);
    // The parent's write end was closed just above; without that, the pipe would never reach end
    // of file and every run would end as hung.
    run.lines = readLines(ends[0], limit, run.hung);
    ::close(ends[0]);
    // On a hang the child's group is killed, then the child by its own id, which reaches it even
    // when no such group exists.
    if (run.hung) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    child.release();
    // Exit status 127 with no output is taken as the exec failing; a program that prints something
    // and then exits 127 is not.
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 127 && run.lines.empty())
        run.cannotStart = "cannot run " + args.front();
    return run;
}

std::string tryInChild(const std::string& kvxhost, const std::string& library, const std::vector<Creation>& creations,
                       const TrialClock& clock, std::chrono::milliseconds limit) {
    // The blocks get half the time, so that the child names a runBlock that hangs before
    // the whole child is given up on.
    const auto blockLimit = std::max<int64_t>(1, limit.count() / 2);
    // A limit of 5000 ms gives the blocks 2500 ms; 1 ms would give 0, which is raised to 1. Each
    // creation follows as an id and its kind.
    std::vector<std::string> args{kvxhost,
                                  "live",
                                  reloadTrialOption,
                                  library,
                                  std::to_string(clock.sampleRate),
                                  std::to_string(clock.blockSize),
                                  std::to_string(clock.blocks),
                                  std::to_string(blockLimit)};
    for (const Creation& creation : creations) {
        args.push_back(creation.id);
        args.push_back(std::to_string(creation.kind));
    }
    const ChildRun run = runChild(args, limit);
    if (!run.cannotStart.empty()) return "cannot try the library: " + run.cannotStart;
    std::string step = "starting", error;
    bool done = false;
    const std::string mark = stepMark;
    // In the child's lines, '=' marks a finished trial, a leading '!' carries an error, and the
    // step mark names the step under way. A later line of a kind replaces an earlier one.
    for (const std::string& line : run.lines) {
        if (line == "=")
            done = true;
        else if (!line.empty() && line[0] == '!')
            error = line.substr(1);
        else if (line.rfind(mark, 0) == 0)
            step = line.substr(mark.size());
    }
    if (!error.empty()) return error;
    // Success needs the finished mark, no hang and exit status 0; an error reported by the child
    // takes precedence over this check.
    if (done && !run.hung && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return {};
    return ending(run, limit) + " while " + step;
}

std::string quickValidate(const std::string& kvxhost, const std::string& library, std::chrono::milliseconds limit) {
    // Seconds, rounded down and at least 1: 2500 ms gives 2, and 500 ms gives 1.
    const std::string timeout = std::to_string(std::max<int64_t>(1, limit.count() / 1000));
    // validate keeps its own time limit a module; this one is for the whole of it.
    const ChildRun run = runChild({kvxhost, "validate", "--strictness", "1", "--timeout", timeout, library}, limit * 4);
    if (!run.cannotStart.empty()) return "cannot validate the library: " + run.cannotStart;
    if (!run.hung && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return {};
    // Each failed check with the line that says why.
    std::string findings;
    const std::vector<std::string>& lines = run.lines;
    // Keeps each line containing FAIL together with the line after it; when there are none, the
    // last line is given as the reason.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("FAIL") != std::string::npos) {
            findings += "\n    " + lines[i];
            if (i + 1 < lines.size()) findings += "\n    " + lines[i + 1];
        }
    if (findings.empty() && !lines.empty()) findings = "\n    " + lines.back();
    return "validate's quick checks " + (run.hung ? std::string("did not finish in time") : "failed") + findings;
}

}  // namespace kvxhost::live::reload
