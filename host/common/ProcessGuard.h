// ProcessGuard: what kvxhost does when its process ends before a command has finished.
//
//   An interrupt (SIGINT, SIGTERM, SIGHUP): the child processes are killed (all of them,
//   with what they started in their process groups) and then the temporary files in its
//   care removed, "<command>: interrupted by SIGINT" goes to standard
//   error, and the process exits with 128 + the signal (130 for Ctrl-C, 143 for SIGTERM).
//   A crash (SIGSEGV, SIGABRT, ...): the same clean-up, "<command>: crashed with SIGSEGV"
//   on standard error, then the crash goes on as it would have (not in sanitizer builds,
//   whose own reports say more).
//   A library calling exit(): the same clean-up, and the process fails (exit status 1)
//   with a message naming the library that called it and what the host was doing, in
//   place of the exit status the library chose.
//
// What is in the guard's care is registered by whoever makes it (Guarded below: temporary
// files, folders made for outputs, child processes) and dropped once it is theirs no more
// (a temporary file renamed into place, a child reaped). A file may instead be restored
// on the way out: renamed back over the file it replaced (see OutputFile's
// commitTogether). The handlers read the registrations with atomic loads and call only
// async-signal-safe functions; registering takes no lock and may happen on any thread.
//
// A process forked from kvxhost without exec (info's children) inherits the guard: in
// such a process the handlers do nothing of their own, so that only the process that
// installed the guard cleans up after itself.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace kvxhost::guard {

// Once, at the start of main: "kvxhost run" is how messages begin. Bridge processes of
// Windows libraries are put in the guard's care from then on, and a bridge process that
// ends under a command ends it (abandon).
void install(const std::string& command);
// The command cannot go on (a Windows library crashed or ended its bridge process): the
// same clean-up as for an interrupt, "<command>: <message>" on standard error, exit status 1.
[[noreturn]] void abandon(const std::string& message);
// The command is about to return normally: exit() is the host's own from now on.
void finished();
// This process is a command's child doing library work (kvxhost info --child): a library's
// exit() or crash is for the parent to report, so both go on as they would without the guard;
// interrupts still clean up.
void asChild();
// What the host is doing now, for the message when a library ends the process
// ("creating the patch's instances").
void setActivity(const std::string& text);
// What to say on standard error, after cleaning up, when the command is interrupted (fuzz's
// summary of the run so far); at most 32 KiB are kept. Any thread; empty says nothing.
void setInterruptNote(const std::string& text);

struct Slot;

// One registration; dropped when destroyed or released.
class Guarded {
public:
    // A temporary file, removed on the way out.
    static Guarded temporaryFile(const std::string& path);
    // A file that has taken the place of another for a while: on the way out `path` is
    // renamed back to `original` (or, with an empty original, removed).
    static Guarded restoreOnExit(const std::string& path, const std::string& original);
    // A file that is worth more than nothing when the command ends badly (a live session's
    // recording, a valid file at any time): on the way out `path` is renamed to
    // `destination` and `note` goes to standard error.
    static Guarded keepOnExit(const std::string& path, const std::string& destination, const std::string& note);
    // A folder made for outputs, removed on the way out when it is empty by then (after
    // the temporary files in it).
    static Guarded emptyFolder(const std::string& path);
    // A child process, killed (SIGKILL) with the process group it leads, and reaped on the
    // way out, before any file is removed. Children nobody registered yet (one another
    // thread has just started) are ended too.
    static Guarded childProcess(pid_t pid);

    Guarded() = default;
    Guarded(Guarded&& other) noexcept;
    Guarded& operator=(Guarded&& other) noexcept;
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { release(); }

    void release();  // no longer in the guard's care

private:
    explicit Guarded(Slot* slot) : slot_(slot) {}
    Slot* slot_ = nullptr;
};

// Holds back interrupts on the calling thread while something is made and put in the
// guard's care, so that none comes between the two; one that came meanwhile arrives when
// this ends. A handler running on another thread meanwhile waits for it before it cleans
// up; once one has begun, a thread that would start making something waits for the end
// instead. A child forked meanwhile inherits the held mask: it calls release() first.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld() { release(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    void release();

private:
    sigset_t previous_{};
    bool held_ = false;
    bool counted_ = false;
};

// Ends the process at once from any thread, as an interrupt ends it: what is in the
// guard's care is cleaned up (a kept file put in place), `message` goes to standard error
// after the command's name, and the process exits with `status`. For a command whose own
// thread cannot come round to end it (a library that never returns).
[[noreturn]] void endNow(int status, const std::string& message);

// "SIGSEGV (Segmentation fault)"
std::string signalText(int signal);

}  // namespace kvxhost::guard
