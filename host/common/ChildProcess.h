// ChildProcess: kvxhost started again (as /proc/self/exe, with the arguments given) to do
// one piece of work that runs library code, so that whatever the library does there (crash,
// hang, exit, fork, take all the memory) costs that process and not the command.
//
//   - It leads a process group of its own: whatever the library forks stays in it, is
//     counted when the child ends (strays) and is ended with it, so nothing a library
//     started outlives the command.
//   - Its address space is limited (RLIMIT_AS, memoryLimitMiB; not in sanitizer builds,
//     whose shadow memory reserves terabytes of it), so a library that allocates without
//     end fails in its child instead of running the machine out of memory. The limit is a
//     soft one: a child that runs a Windows library lifts it (the library allocates in its
//     bridge process, and wine reserves far more than it uses).
//   - It is in the process guard's care from the moment it exists: Ctrl-C or SIGTERM ends
//     it and its group before the scratch files it writes are removed. It also ends when
//     the thread that started it does (PR_SET_PDEATHSIG), so a child started as the
//     command is interrupted cannot outlive it.
//   - Its standard input is /dev/null; its output goes into a file, or into a pipe that
//     the parent reads while it waits.
//
// The time limit is the caller's: it waits until a deadline, and decides (ask the child
// where it is with a signal, give it a moment, kill it). Every caller of the host that runs
// library code in a child process starts it this way (validate, fuzz, info); the live
// host's reload may too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ProcessGuard.h"

namespace kvxhost {

// Address space a child may take unless --memory-limit says otherwise, in MiB.
constexpr uint64_t defaultChildMemoryMiB = 4096;

// Whether the memory limit can be applied in this build (not in sanitizer builds).
bool childMemoryLimitApplies();

// The --memory-limit option's text for a command's help, naming the default.
std::string memoryLimitHelp();

// In a child: the limit it runs under, for a message about running out of memory there:
// " (a child process may take at most 4096 MiB of address space: --memory-limit)", or empty
// when it has none.
std::string memoryLimitNote();

struct ChildOptions {
    // Standard output and error go into this file (truncated); empty: standard output goes
    // into a pipe the parent reads (waitUntil), and standard error into errorFile
    // (truncated), into the same pipe with mergeErrors, or else the parent's.
    std::string outputFile;
    std::string errorFile;
    bool mergeErrors = false;
    // The program to start, args[0] naming it to itself; empty: this one (/proc/self/exe).
    // A test program names kvxhost here.
    std::string program;
    uint64_t memoryLimitMiB = defaultChildMemoryMiB;  // 0: no limit
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // args[0] is the name the child sees (e.g. "kvxhost"). Throws std::runtime_error when no
    // process can be made; a program that cannot be started ends with exit status 127. The
    // calling thread must outlive the child.
    ChildProcess(std::vector<std::string> args, const ChildOptions& options);
    // A child still running is ended, with its group.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the child ends or the time comes, handing each piece of its output pipe
    // to onOutput meanwhile. Answers whether it ended; once it has, the processes left in
    // its group are ended and counted, and it is reaped.
    bool waitUntil(Clock::time_point until, const std::function<void(const std::string&)>& onOutput = {});
    // A signal to the child alone (a hung child is asked where it is with one).
    void signal(int number);
    // Ends the child and its group now (SIGKILL), and reaps it.
    void kill(const std::function<void(const std::string&)>& onOutput = {});

    bool ended() const { return ended_; }
    // The wait status (WIFEXITED, WTERMSIG, ...), once ended.
    int status() const { return status_; }
    // Processes of its group still running when it ended: what the library forked and left
    // running. They were ended.
    int strays() const { return strays_; }

    // How it ended, in words: "crashed with SIGSEGV (Segmentation fault)", "ended with exit
    // status 3".
    std::string endingText() const;
    // What strays() says, or empty: "the library started 2 processes that were still running
    // when its child ended (they were ended; a library must never start processes)".
    std::string straysText() const;
    // When what the child wrote on standard error says it ran out of memory, that it was held
    // to its limit: " (a child process may take at most 4096 MiB of address space:
    // --memory-limit)"; else empty.
    std::string memoryNote(const std::string& errors) const;

private:
    void finish(const std::function<void(const std::string&)>& onOutput);
    void drain(const std::function<void(const std::string&)>& onOutput, Clock::time_point until);

    pid_t pid_ = -1;
    int pipe_ = -1;
    bool ended_ = false;
    int status_ = 0;
    int strays_ = 0;
    uint64_t memoryLimitMiB_ = 0;
    guard::Guarded guarded_;
};

}  // namespace kvxhost
