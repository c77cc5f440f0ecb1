#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ProcessTable.h"

namespace kvxhost {

namespace {

struct GroupCount {
    pid_t group;
    int running = 0;
};

void countRunning(const ProcessEntry& entry, void* context) {
    auto* count = static_cast<GroupCount*>(context);
    if (entry.group == count->group && entry.pid != count->group && entry.state != 'Z') ++count->running;
}

// Processes of the group still running, its leader left out.
int runningInGroup(pid_t group) {
    GroupCount count{group};
    forEachProcess(countRunning, &count);
    return count.running;
}

// What the group still holds, gone before a command says it was ended: its processes are
// not this one's children (the child's end gave them to init), so they are waited for by
// asking, for at most a second.
void waitForGroup(pid_t group) {
    for (int i = 0; i < 500 && (::kill(-group, 0) == 0 || errno != ESRCH); ++i) ::usleep(2000);
}

}  // namespace

bool childMemoryLimitApplies() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

std::string memoryLimitHelp() {
    return "address space each child process may take, in MiB\n(default " + std::to_string(defaultChildMemoryMiB) +
           "; 0: no limit), so that a library that allocates\nwithout end fails in its child" +
           (childMemoryLimitApplies() ? std::string() : std::string(" (not applied in\nsanitizer builds)"));
}

namespace {

std::string limitNote(uint64_t mib) {
    return " (a child process may take at most " + std::to_string(mib) + " MiB of address space: --memory-limit)";
}

}  // namespace

std::string memoryLimitNote() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::string();
    return limitNote(static_cast<uint64_t>(limit.rlim_cur >> 20));
}

ChildProcess::ChildProcess(std::vector<std::string> args, const ChildOptions& options) {
    // Everything the child needs is made here: between fork and exec it only makes system calls.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output = options.outputFile;
    const std::string errorOutput = options.errorFile;
    const bool mergeErrors = options.mergeErrors;
    const std::string program = options.program.empty() ? std::string("/proc/self/exe") : options.program;
    const bool limited = childMemoryLimitApplies() && options.memoryLimitMiB > 0;
    // The soft limit only: a child that runs a Windows library lifts it, as that library's
    // memory is its bridge process's and wine needs far more address space than it uses.
    rlimit memory{};
    ::getrlimit(RLIMIT_AS, &memory);
    memory.rlim_cur = std::min<rlim_t>(memory.rlim_max, static_cast<rlim_t>(options.memoryLimitMiB) << 20);
    int ends[2] = {-1, -1};
    if (output.empty() && ::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot start a child process: pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    guard::InterruptsHeld held;  // until the child is in the guard's care
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        if (ends[0] >= 0) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
        throw std::runtime_error(std::string("cannot start a child process: ") + std::strerror(error));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(127);  // the parent ended before the line above
        held.release();
        if (limited) ::setrlimit(RLIMIT_AS, &memory);
        const int none = ::open("/dev/null", O_RDONLY);
        if (none >= 0) {
            ::dup2(none, 0);
            ::close(none);
        }
        if (output.empty()) {
            ::dup2(ends[1], 1);
            if (mergeErrors) ::dup2(ends[1], 2);
            const int fd = errorOutput.empty() ? -1 : ::open(errorOutput.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY);
            if (fd >= 0) {
                ::dup2(fd, 2);
                ::close(fd);
            }
        } else {
            const int fd = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Also here: whichever of the two runs first, the group exists before anyone signals it.
    ::setpgid(pid, pid);
    pid_ = pid;
    memoryLimitMiB_ = limited ? options.memoryLimitMiB : 0;
    guarded_ = guard::Guarded::childProcess(pid);
    held.release();
    if (ends[1] >= 0) ::close(ends[1]);
    pipe_ = ends[0];
}

ChildProcess::~ChildProcess() {
    if (!ended_ && pid_ > 0) kill();
    if (pipe_ >= 0) ::close(pipe_);
}

bool ChildProcess::waitUntil(Clock::time_point until, const std::function<void(const std::string&)>& onOutput) {
    if (ended_) return true;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            finish(onOutput);
            return true;
        }
        const auto now = Clock::now();
        if (now >= until) return false;
        // Short steps: the child's end is found by asking, and a few milliseconds late is nothing.
        const auto step = std::min<Clock::duration>(until - now, std::chrono::milliseconds(pipe_ >= 0 ? 20 : 2));
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(step).count()) + 1;
        if (pipe_ >= 0) {
            pollfd p{pipe_, POLLIN, 0};
            if (::poll(&p, 1, ms) > 0) drain(onOutput, Clock::now());
        } else {
            ::usleep(static_cast<useconds_t>(std::min(ms, 2) * 1000));
        }
    }
}

void ChildProcess::signal(int number) {
    if (!ended_) ::kill(pid_, number);
}

void ChildProcess::kill(const std::function<void(const std::string&)>& onOutput) {
    if (ended_) return;
    // Counted first: once killed, the group's processes are still there for a moment.
    strays_ = runningInGroup(pid_);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    if (strays_ > 0) waitForGroup(pid_);
    ended_ = true;
    guarded_.release();
    drain(onOutput, Clock::now() + std::chrono::milliseconds(500));
}

// The child has ended and is not yet reaped, so its process group still exists and its id
// cannot be taken by another process: what is left in it is counted, then ended.
void ChildProcess::finish(const std::function<void(const std::string&)>& onOutput) {
    strays_ = runningInGroup(pid_);
    if (strays_ > 0) ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    if (strays_ > 0) waitForGroup(pid_);
    ended_ = true;
    guarded_.release();
    // What it wrote last; a process it left running may hold the pipe open a moment longer.
    drain(onOutput, Clock::now() + std::chrono::milliseconds(500));
}

// Reads what the pipe holds; after `until` only what is there without waiting.
void ChildProcess::drain(const std::function<void(const std::string&)>& onOutput, Clock::time_point until) {
    while (pipe_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{pipe_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buffer[65536];
        const ssize_t n = ::read(pipe_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(pipe_);
            pipe_ = -1;
            return;
        }
        if (onOutput) onOutput(std::string(buffer, static_cast<size_t>(n)));
        if (!ended_) return;  // while it runs: one piece at a time, then back to watching it
    }
}

std::string ChildProcess::endingText() const {
    if (WIFSIGNALED(status_)) return "crashed with " + guard::signalText(WTERMSIG(status_));
    if (WIFEXITED(status_)) return "ended with exit status " + std::to_string(WEXITSTATUS(status_));
    return "ended";
}

std::string ChildProcess::straysText() const {
    if (strays_ == 0) return std::string();
    return "the library started " + std::to_string(strays_) + (strays_ == 1 ? " process" : " processes") + " that " +
           (strays_ == 1 ? "was" : "were") +
           " still running when its child process ended (ended with it; a library must never start processes)";
}

std::string ChildProcess::memoryNote(const std::string& errors) const {
    if (memoryLimitMiB_ == 0) return std::string();
    for (const char* sign : {"bad_alloc", "Cannot allocate memory", "out of memory", "ut of memory"})
        if (errors.find(sign) != std::string::npos) return limitNote(memoryLimitMiB_);
    return std::string();
}

}  // namespace kvxhost
