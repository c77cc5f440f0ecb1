#include "ProcessGuard.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "ProcessTable.h"
#ifdef KVX_WINDOWS_BRIDGE
#include "Bridge.h"
#endif

namespace kvxhost::guard {

struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> active{false};
    // A child process, or 0. Atomic: the interrupt handler reads it while another thread may
    // be releasing the slot.
    std::atomic<pid_t> pid{0};
    bool folder = false;       // path is a folder to remove when empty
    char path[PATH_MAX] = {};  // a file to remove, or to rename to original
    char original[PATH_MAX] = {};
    char note[512] = {};  // said once the file is renamed
    Slot* next = nullptr;
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

namespace {

// Slots are never freed: a handler may be walking the list at any time.
std::atomic<Slot*> slots{nullptr};
std::atomic<pid_t> owner{0};
std::atomic<bool> done{false};
char commandName[64] = "kvxhost";

// Other threads go on while a handler cleans up: one may be making a file or starting a
// child right then. Once the process is ending, no thread starts making anything more (it
// waits for the end instead), and the handler waits for what is being made to be in its
// care before it cleans up.
std::atomic<bool> ending{false};
std::atomic<int> making{0};

std::mutex activityMutex;
std::string activity;

// Two copies, so that the handler reads one whole while the next is written into the other.
constexpr size_t noteBytes = 32768;
char notes[2][noteBytes];
std::atomic<int> currentNote{-1};
std::mutex noteMutex;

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

// Ends a child and the process group it leads (a child started by ChildProcess leads one,
// holding what its library forked); reaped once it is gone.
void endChild(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void endUnregisteredChild(const ProcessEntry& entry, void* self) {
    if (entry.parent != *static_cast<const pid_t*>(self) || entry.state == 'Z') return;
    endChild(entry.pid);
}

void reapUnregisteredChild(const ProcessEntry& entry, void* self) {
    if (entry.parent == *static_cast<const pid_t*>(self)) ::waitpid(entry.pid, nullptr, 0);
}

// Async-signal-safe: kill, waitpid, the process table, rename, unlink and rmdir only.
// Children go first, every one of them: a child still running could write a file again
// after it was removed. That includes a child another thread has just started and not yet
// registered (found in the process table by its parent). Folders go last, once the files
// in them are gone; slots are reused in any order, so folders are tried until none more
// can go (a folder inside another is removed first).
void cleanUp() {
    for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        if (!s->active.load(std::memory_order_acquire)) continue;
        if (const pid_t pid = s->pid.load(); pid > 0) endChild(pid);
    }
    pid_t self = ::getpid();
    forEachProcess(endUnregisteredChild, &self);
    for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        const pid_t pid = s->pid.load();
        if (!s->active.load(std::memory_order_acquire) || pid <= 0) continue;
        ::waitpid(pid, nullptr, 0);
        s->active.store(false, std::memory_order_release);
    }
    forEachProcess(reapUnregisteredChild, &self);
    for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        if (!s->active.load(std::memory_order_acquire) || s->folder) continue;
        if (s->original[0] != '\0') {
            if (::rename(s->path, s->original) == 0 && s->note[0] != '\0') {
                writeText(commandName);
                writeText(": ");
                writeText(s->note);
                writeText("\n");
            }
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

// Async-signal-safe. Bounded: a thread that crashed while making something never finishes it.
void stopMaking() {
    ending.store(true);
    for (int waited = 0; making.load() > 0 && waited < 2000; ++waited) {
        const timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
}

void onInterrupt(int signal) {
    if (ours()) {
        stopMaking();
        cleanUp();
        writeText("\n");
        const int note = currentNote.load();
        if (note >= 0) writeText(notes[note]);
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
        stopMaking();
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
    stopMaking();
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
    // A file-size limit makes the write that passes it fail with EFBIG, which the writer
    // reports with the file's name and keeps what it wrote; the signal's default would end
    // the process with nothing said and nothing kept.
    ::signal(SIGXFSZ, SIG_IGN);
#ifdef KVX_WINDOWS_BRIDGE
    kvxbridge::Bridge::setHooks(bridgeProcess, bridgeEnded);
#endif
}

void finished() { done.store(true); }

void setInterruptNote(const std::string& text) {
    const std::lock_guard<std::mutex> lock(noteMutex);
    if (text.empty()) {
        currentNote.store(-1);
        return;
    }
    const int next = currentNote.load() == 0 ? 1 : 0;
    const size_t n = std::min(text.size(), noteBytes - 1);
    std::memcpy(notes[next], text.data(), n);
    notes[next][n] = '\0';
    currentNote.store(next);
}

void asChild() {
    done.store(true);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, SIG_DFL);
}

void endNow(int status, const std::string& message) {
    std::fflush(stdout);
    writeText(commandName);
    writeText(": ");
    writeText(message.c_str());
    writeText("\n");
    if (ours()) cleanUp();
    // _Exit, which no sanitizer hooks: the threads left running are left on purpose.
    std::_Exit(status);
}

void setActivity(const std::string& text) {
    const std::lock_guard<std::mutex> lock(activityMutex);
    activity = text;
}

Guarded Guarded::temporaryFile(const std::string& path) { return restoreOnExit(path, ""); }

Guarded Guarded::restoreOnExit(const std::string& path, const std::string& original) {
    Slot* s = claim();
    s->pid = 0;
    s->folder = false;
    s->note[0] = '\0';
    if (!copyPath(s->path, path) || !copyPath(s->original, original)) {
        s->claimed.store(false);
        return Guarded();  // longer than any path the system takes: nothing to clean up
    }
    s->active.store(true, std::memory_order_release);
    return Guarded(s);
}

Guarded Guarded::keepOnExit(const std::string& path, const std::string& destination, const std::string& note) {
    Slot* s = claim();
    s->pid = 0;
    s->folder = false;
    const size_t n = std::min(note.size(), sizeof s->note - 1);
    std::memcpy(s->note, note.data(), n);
    s->note[n] = '\0';
    if (!copyPath(s->path, path) || !copyPath(s->original, destination)) {
        s->claimed.store(false);
        return Guarded();
    }
    s->active.store(true, std::memory_order_release);
    return Guarded(s);
}

Guarded Guarded::emptyFolder(const std::string& path) {
    Slot* s = claim();
    s->pid = 0;
    s->folder = true;
    s->note[0] = '\0';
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
    s->note[0] = '\0';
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
    making.fetch_add(1);
    if (ending.load() && ours()) {
        // Too late to make anything the guard would have to clean up: the process is ending.
        making.fetch_sub(1);
        for (;;) ::pause();
    }
    counted_ = true;
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
    held_ = pthread_sigmask(SIG_BLOCK, &interrupts, &previous_) == 0;
}

void InterruptsHeld::release() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    held_ = false;
    if (counted_) making.fetch_sub(1);
    counted_ = false;
}

std::string signalText(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    const char* description = sigdescr_np(signal);
    return std::string("SIG") + (abbrev != nullptr ? abbrev : std::to_string(signal)) +
           (description != nullptr ? std::string(" (") + description + ")" : "");
}

}  // namespace kvxhost::guard
