// The system call watch of the validator's child: while armed on the audio thread, every
// system call but those a real-time thread may make is a violation, caught where the
// real-time watch's symbol hooks cannot see it (a raw syscall, an inlined wrapper, a
// library's own static C runtime). Denied by default, because a list of what to trap
// misses what nobody thought of (a file lock's wait, semop, io_uring_enter, fork).
//
// A real-time thread may read the clock (clock_gettime, clock_getres, gettimeofday, time,
// getcpu), wake another thread (futex's wake and requeue operations, futex_wake) and start
// a thread (clone with CLONE_THREAD, which the C library makes with every signal blocked);
// rt_sigreturn, rt_sigprocmask and restart_syscall pass for the watch's own signal handling.
//
// How: a seccomp filter, installed on the audio thread alone (filters without TSYNC are
// per thread, inherited by the threads it starts), makes every other call raise SIGSYS,
// and a call of another architecture (int 0x80, x32) too. A filter cannot read memory, so
// it cannot know whether runBlock is running; the SIGSYS handler does, from a thread-local
// flag. Armed, it keeps the first call's stack. Either way it then makes the call itself,
// from one instruction the filter lets through, and hands back its result: the module runs
// as it would without the watch, so one finding does not turn into others (a failed write,
// a sleep cut short). Two kinds it refuses instead: starting a process (fork, vfork,
// execve, clone without CLONE_THREAD; EPERM), which would take the filter into the child,
// and a call of another architecture (ENOSYS), which it cannot make again as it was.
//
// Off where the kernel refuses a filter, on other processors than x86-64, and in
// sanitizer builds (their runtimes make system calls of their own inside any call).
#pragma once

#include <string>

#include "RealTimeGuard.h"

namespace kvxhost::validate::syscalls {

// Installs the filter on the calling thread. Empty when the watch is on there, else why
// it is off ("the kernel refused a system call filter: ...").
std::string install();

// Arms the watch on the calling thread until disarm(); clears the last record. Nothing
// happens on a thread without the filter.
void arm();
void disarm();

// Suspends the watch on this thread for its lifetime: the host's own work inside a
// callback is not the library's.
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

private:
    bool wasArmed_;
};

// The last armed stretch on this thread, as caught (realtime::symbolise puts it in
// words, on a thread without the filter: it runs addr2line, which would inherit it).
// function is the call's name, e.g. "write (system call 1)"; count 0 when it was clean.
void lastRawViolation(realtime::RawViolation& raw) noexcept;

// "openat (system call 257)", from this machine's kernel headers; null for a number they
// do not name. Async-signal-safe.
const char* nameOf(long number) noexcept;

}  // namespace kvxhost::validate::syscalls
