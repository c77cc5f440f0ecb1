#include "ProcessGuard.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#ifdef KVX_WINDOWS_BRIDGE
#include "Bridge.h"
#endif

namespace kvxhost::guard {

struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> active{false};
    pid_t pid = 0;             // a child process, or 0
    bool folder = false;       // path is a folder to remove when empty
    char path[PATH_MAX] = {};  // a file to remove, or to rename to original
    char original[PATH_MAX] = {};
    Slot* next = nullptr;
};

namespace {

// Slots are never freed: a handler may be walking the list at any time.
std::atomic<Slot*> slots{nullptr};
std::atomic<pid_t> owner{0};
std::atomic<bool> done{false};
char commandName[64] = "kvxhost";

std::mutex activityMutex;
std::string activity;

Slot* claim() {
    for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        bool free = false;
        if (s->claimed.compare_exchange_strong(free, true)) return s;
    }
    auto* s = new Slot;
    s->claimed.store(true);
    s->next = slots.load(std::memory_order_relaxed);
    while (!slots.compare_exchange_weak(s->next, s, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return s;
}

bool copyPath(char (&to)[PATH_MAX], const std::string& from) {
    if (from.size() >= PATH_MAX) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

void writeText(const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Async-signal-safe: kill, waitpid, rename, unlink and rmdir only. Folders go last, once
// the files in them are gone; slots are reused in any order, so folders are tried until
// none more can go (a folder inside another is removed first).
void cleanUp() {
    for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        if (!s->active.load(std::memory_order_acquire) || s->folder) continue;
        if (s->pid > 0) {
            ::kill(s->pid, SIGKILL);
            ::waitpid(s->pid, nullptr, 0);
        } else if (s->original[0] != '\0') {
            ::rename(s->path, s->original);
        } else if (s->path[0] != '\0') {
            ::unlink(s->path);
        }
        s->active.store(false, std::memory_order_release);
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
            if (!s->active.load(std::memory_order_acquire) || !s->folder) continue;
            if (::rmdir(s->path) == 0 || errno == ENOENT) {
                s->active.store(false, std::memory_order_release);
                removed = true;
            }
        }
    }
}

bool ours() { return ::getpid() == owner.load(std::memory_order_relaxed); }

void onInterrupt(int signal) {
    if (ours()) {
        cleanUp();
        writeText("\n");
        writeText(commandName);
        writeText(": interrupted by SIG");
        const char* name = sigabbrev_np(signal);
        writeText(name != nullptr ? name : "?");
        writeText("\n");
        _exit(128 + signal);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onCrash(int signal) {
    if (ours()) {
        cleanUp();
        // Said before the crash goes on, so that the user learns more than the shell's word.
        writeText("\n");
        writeText(commandName);
        writeText(": crashed with SIG");
        const char* name = sigabbrev_np(signal);
        writeText(name != nullptr ? name : "?");
        writeText(" (in a library, or in the host); no output was left half-written\n");
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The first frame below exit() that lies in a plug-in library.
std::string callingLibrary() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
        const std::string file = info.dli_fname;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".kvx") == 0) return file;
    }
    return std::string();
}

void onExit(int status, void*) {
    if (done.load() || !ours()) return;
    cleanUp();
    const std::string library = callingLibrary();
    std::string doing;
    if (activityMutex.try_lock()) {
        doing = activity;
        activityMutex.unlock();
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s ended the process with exit status %d%s%s; a library must never end its host\n",
                 commandName, library.empty() ? "a library" : library.c_str(), status, doing.empty() ? "" : " while ",
                 doing.c_str());
    std::fflush(stderr);
    _exit(1);
}

}  // namespace

void abandon(const std::string& message) {
    if (ours()) cleanUp();
    std::fflush(stdout);
    writeText(commandName);
    writeText(": ");
    writeText(message.c_str());
    writeText("\n");
    _exit(1);
}

#ifdef KVX_WINDOWS_BRIDGE
namespace {

// Bridge processes (one per Windows library loaded) in the guard's care while they run.
std::mutex bridgesMutex;
std::map<pid_t, Guarded>* bridges = nullptr;  // made once, never freed: bridges may end at exit

void bridgeProcess(pid_t pid, bool started) {
    const std::lock_guard<std::mutex> lock(bridgesMutex);
    if (bridges == nullptr) bridges = new std::map<pid_t, Guarded>;
    if (started)
        (*bridges)[pid] = Guarded::childProcess(pid);
    else
        bridges->erase(pid);
}

void bridgeEnded(const std::string& message) { abandon(message); }

}  // namespace
#endif

void install(const std::string& command) {
    std::snprintf(commandName, sizeof commandName, "%s", command.c_str());
    owner.store(::getpid());
    // backtrace() loads the unwinder on its first call: not in an exit handler.
    void* scratch[4];
    backtrace(scratch, 4);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onInterrupt;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    action.sa_handler = onCrash;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
#else
    (void)&onCrash;
#endif
    on_exit(onExit, nullptr);
#ifdef KVX_WINDOWS_BRIDGE
    kvxbridge::Bridge::setHooks(bridgeProcess, bridgeEnded);
#endif
}

void finished() { done.store(true); }

void setActivity(const std::string& text) {
    const std::lock_guard<std::mutex> lock(activityMutex);
    activity = text;
}

Guarded Guarded::temporaryFile(const std::string& path) { return restoreOnExit(path, ""); }

Guarded Guarded::restoreOnExit(const std::string& path, const std::string& original) {
    Slot* s = claim();
    s->pid = 0;
    s->folder = false;
    if (!copyPath(s->path, path) || !copyPath(s->original, original)) {
        s->claimed.store(false);
        return Guarded();  // longer than any path the system takes: nothing to clean up
    }
    s->active.store(true, std::memory_order_release);
    return Guarded(s);
}

Guarded Guarded::emptyFolder(const std::string& path) {
    Slot* s = claim();
    s->pid = 0;
    s->folder = true;
    s->original[0] = '\0';
    if (!copyPath(s->path, path)) {
        s->claimed.store(false);
        return Guarded();
    }
    s->active.store(true, std::memory_order_release);
    return Guarded(s);
}

Guarded Guarded::childProcess(pid_t pid) {
    Slot* s = claim();
    s->pid = pid;
    s->folder = false;
    s->path[0] = '\0';
    s->original[0] = '\0';
    s->active.store(true, std::memory_order_release);
    return Guarded(s);
}

Guarded::Guarded(Guarded&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

Guarded& Guarded::operator=(Guarded&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = other.slot_;
        other.slot_ = nullptr;
    }
    return *this;
}

void Guarded::release() {
    if (slot_ == nullptr) return;
    slot_->active.store(false, std::memory_order_release);
    slot_->pid = 0;
    slot_->claimed.store(false, std::memory_order_release);
    slot_ = nullptr;
}

InterruptsHeld::InterruptsHeld() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
    held_ = pthread_sigmask(SIG_BLOCK, &interrupts, &previous_) == 0;
}

void InterruptsHeld::release() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    held_ = false;
}

std::string signalText(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    const char* description = sigdescr_np(signal);
    return std::string("SIG") + (abbrev != nullptr ? abbrev : std::to_string(signal)) +
           (description != nullptr ? std::string(" (") + description + ")" : "");
}

}  // namespace kvxhost::guard
