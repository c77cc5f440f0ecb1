// Hooks of the real-time watch (see RealTimeGuard.h). This file is compiled into each
// executable that links kvxhost_realtime_hooks, not into a static library, so that its
// definitions of malloc, operator new, pthread_mutex_lock and the rest are always linked
// in and, the executable exporting its symbols, are what libraries loaded with dlopen call.
//
// Inside a hook nothing may allocate or lock: the record of a violation is a fixed
// array of return addresses filled by backtrace(), whose one-off loading of the
// unwinder happens in warmUp(). Everything else (names, demangling) waits until the
// armed stretch is over.
#include "RealTimeGuard.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace kvxhost::realtime {
namespace {

// The record's stack holds as many frames as RawViolation does, so lastRawViolation copies it with
// a plain loop.
constexpr int maxFrames = RawViolation::maxFrames;

// The watch state below is thread_local, so arming one thread leaves every other thread's hooks
// passing straight through.
thread_local bool armed = false;
// Set while noteCall is recording: backtrace() may itself call a hooked function, and this flag
// turns that nested call into a no-op instead of a recursion.
thread_local bool recording = false;
thread_local int64_t violations = 0;
// Only the pointer is kept: every hook passes a string literal, so nothing is copied or allocated.
thread_local const char* firstFunction = nullptr;
// A fixed per-thread array, so taking a stack needs no heap.
thread_local void* frames[maxFrames];
thread_local int frameCount = 0;
// Neither arm() nor disarm() touches this, so once set it holds for the rest of the thread's life.
thread_local bool processStartsRefused = false;

}  // namespace

void refuseProcessStarts() noexcept { processStartsRefused = true; }
bool processStartsRefusedHere() noexcept { return processStartsRefused; }

// Called by every hook; cheap when nothing is armed.
inline void noteCall(const char* function) {
    // Testing armed first keeps the cost for unarmed threads to one thread-local read.
    if (!armed || recording) return;
    recording = true;
    // Only the first violation of a stretch takes a stack; later ones are only counted. Three
    // mallocs in one block leave count 3 and the first malloc's stack.
    if (violations++ == 0) {
        firstFunction = function;
        frameCount = backtrace(frames, maxFrames);
    }
    recording = false;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool available() { return false; }
#else
bool available() { return true; }
#endif

// Clears the last stretch's record, so a count read after this stretch cannot include the one
// before.
void arm() {
    violations = 0;
    firstFunction = nullptr;
    frameCount = 0;
    armed = true;
}

// The record is left as it is, so lastViolation() still reports the stretch after this.
void disarm() { armed = false; }

int64_t violationCount() { return violations; }

// Each Pause restores what it found, so nested pauses, or a pause on an unarmed thread, leave the
// thread as before.
Pause::Pause() : wasArmed_(armed) { armed = false; }
Pause::~Pause() { armed = wasArmed_; }

namespace {

// Frames in a library's hidden functions have no dynamic symbol; binutils' addr2line
// names them from the library's debug information ("function at file:line"), when the
// library has some. Runs only after the armed stretch, in the validator's child process.
std::string runAddr2line(const char* library, size_t offset);

// Violations repeat at the same places, block after block: each place is named once.
std::string addr2line(const char* library, size_t offset) {
    // Failed lookups are cached too, as empty strings, so addr2line is not started again for a
    // place it could not name.
    static std::map<std::pair<std::string, size_t>, std::string> named;
    std::string file = library;
    // The path dladdr gave is replaced by the resolved executable path when it is empty, is the
    // /proc/self/exe alias, or cannot be read.
    if (file.empty() || file == "/proc/self/exe" || access(file.c_str(), R_OK) != 0) {
        // The main program is named as it was started: the validator's children run as
        // /proc/self/exe (which would name addr2line itself) under a bare program name.
        char self[4096];
        // readlink does not terminate the text; the length it returns is used instead, and the
        // buffer keeps one byte spare.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) file.assign(self, static_cast<size_t>(n));
    }
    const auto key = std::make_pair(file, offset);
    const auto found = named.find(key);
    if (found != named.end()) return found->second;
    return named[key] = runAddr2line(file.c_str(), offset);
}

std::string runAddr2line(const char* library, size_t offset) {
    int out[2];
    // The child's output comes back through this pipe; any failure to set it up yields an empty
    // name, which describeFrame treats as no name.
    if (pipe(out) != 0) return {};
    char address[32];
    std::snprintf(address, sizeof address, "0x%zx", offset);
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    // In the child: stdout goes into the pipe and stderr is discarded. -C demangles, -f prints
    // function names and -i adds the inlined frames. If exec fails, exit code 127 leaves the
    // parent reading nothing.
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        close(out[0]);
        execlp("addr2line", "addr2line", "-C", "-f", "-i", "-e", library, address, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end so that read() sees end of file once the child
    // exits.
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Reaps the child; its exit status is not used, only what it printed.
    waitpid(pid, &status, 0);
    // Pairs of lines, a function then its file:line, from the innermost inlined function
    // out to the function the address is in; "??" where it does not know.
    std::string innermost, outermost;
    // For output "inner\nfoo.h:10\nouter\n/src/bar.cpp:42 (discriminator 3)\n", innermost becomes
    // "inner" and outermost "outer at bar.cpp:42", giving "outer at bar.cpp:42 (inlined: inner)".
    size_t at = 0;
    while (at < text.size()) {
        const auto functionEnd = text.find('\n', at);
        // A function line with no newline after it is an incomplete pair and ends the parse.
        if (functionEnd == std::string::npos) break;
        auto placeEnd = text.find('\n', functionEnd + 1);
        if (placeEnd == std::string::npos) placeEnd = text.size();
        const std::string function = text.substr(at, functionEnd - at);
        std::string place = text.substr(functionEnd + 1, placeEnd - functionEnd - 1);
        at = placeEnd + 1;
        // Pairs whose function is unknown are skipped entirely, so they count as neither innermost
        // nor outermost.
        if (function.compare(0, 2, "??") == 0) continue;
        const auto discriminator = place.find(" (discriminator");
        if (discriminator != std::string::npos) place.erase(discriminator);
        const auto slash = place.rfind('/');
        if (slash != std::string::npos) place.erase(0, slash + 1);
        if (innermost.empty()) innermost = function;
        // Overwritten on every known pair, so it ends as the last one, the outermost function.
        outermost = function + (place.compare(0, 2, "??") == 0 ? "" : " at " + place);
    }
    // The function the code sits in, at the line of the call that was inlined into it.
    if (outermost.empty() || outermost.compare(0, innermost.size(), innermost) == 0) return outermost;
    // Reached only when the innermost name differs from the start of the outermost text, that is,
    // when something was inlined.
    return outermost + " (inlined: " + innermost + ")";
}

// Gives one of three forms: a bare address when dladdr knows no object, "file: name" through
// addr2line (or "file+0xoffset") when the object has no symbol there, or "file: symbol+0xoffset".
std::string describeFrame(void* address) {
    char text[512];
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(text, sizeof text, "%p", address);
        return text;
    }
    const char* file = std::strrchr(info.dli_fname, '/');
    file = file != nullptr ? file + 1 : info.dli_fname;
    if (info.dli_sname == nullptr) {
        // Measured from the object's load base, the address addr2line is asked about.
        const auto offset = static_cast<uintptr_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase));
        // A return address points after its call: look up the call itself.
        const std::string named = addr2line(info.dli_fname, static_cast<size_t>(offset) - 1);
        if (!named.empty()) return std::string(file) + ": " + named;
        std::snprintf(text, sizeof text, "%s+0x%zx", file, static_cast<size_t>(offset));
        return text;
    }
    int status = 0;
    // On success __cxa_demangle returns a malloc'd buffer and status 0; a name that is not a
    // mangled C++ name fails and is printed as it stands.
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    const auto offset = static_cast<uintptr_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr));
    std::snprintf(text, sizeof text, "%s: %s+0x%zx", file,
                  status == 0 && demangled != nullptr ? demangled : info.dli_sname, static_cast<size_t>(offset));
    // Safe to call on the null that a failed demangle leaves.
    std::free(demangled);
    return text;
}

}  // namespace

// Copies no more frames than were taken, and none when there was no violation, so a stale stack
// from an earlier stretch is never handed out.
void lastRawViolation(RawViolation& out) noexcept {
    out.function = firstFunction;
    out.count = violations;
    out.frameCount = violations > 0 ? frameCount : 0;
    for (int i = 0; i < out.frameCount; ++i) out.frames[i] = frames[i];
}

Violation symbolise(const RawViolation& raw) {
    // Building strings and the vector allocates; pausing keeps that from counting as a violation
    // when this runs on an armed thread.
    const Pause pause;
    Violation v;
    v.count = raw.count;
    // A clean stretch gives count 0, an empty function and an empty stack.
    if (raw.count == 0) return v;
    v.function = raw.function != nullptr ? raw.function : "?";
    // Frame 0 is noteCall's caller's caller at best; drop the hook's own frames.
    const int count = std::min(raw.frameCount, maxFrames);
    int first = 0;
    // Skips leading frames that lie in the same object as lastViolation (the hooks and noteCall)
    // or that dladdr cannot place, and stops at the first frame in another object.
    while (first < count) {
        Dl_info info{};
        if (dladdr(raw.frames[first], &info) != 0 && info.dli_fbase != nullptr) {
            Dl_info self{};
            // lastViolation's own address identifies the object these hooks were linked into.
            dladdr(reinterpret_cast<void*>(&lastViolation), &self);
            if (info.dli_fbase != self.dli_fbase) break;
        }
        ++first;
    }
    // When every frame was skipped, as when the violating code sits in the executable itself, the
    // whole stack is shown.
    if (first == count) first = 0;
    for (int i = first; i < count; ++i) v.stack.push_back(describeFrame(raw.frames[i]));
    return v;
}

Violation lastViolation() {
    RawViolation raw;
    lastRawViolation(raw);
    return symbolise(raw);
}

}  // namespace kvxhost::realtime

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace kvxhost::realtime {
// With the hooks compiled out there is nothing to resolve or load.
void warmUp() {}
}  // namespace kvxhost::realtime

#else

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <spawn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <new>

extern "C" {
// glibc's own allocator entry points: calling them behind the hooks reaches the real allocator
// without going through the hooks again.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {

// The real functions behind the hooks that glibc offers no __libc_ alias for. They are
// looked up on first use too, in case a hook runs before warmUp (static initialisers).
template <class F>
struct Real {
    // Each Real caches the function pointer after its first lookup, so only the first call pays
    // for dlsym.
    const char* name;
    const char* version;  // null: the default version
    F fn = nullptr;
    F get() {
        if (fn == nullptr) {
            // RTLD_NEXT finds the next definition after the one in this executable, the library's
            // own. A named version is tried first, and the default lookup is used if that fails.
            void* found = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : nullptr;
            if (found == nullptr) found = dlsym(RTLD_NEXT, name);
            fn = reinterpret_cast<F>(found);
        }
        return fn;
    }
};

Real<int (*)(pthread_mutex_t*)> realMutexLock{"pthread_mutex_lock", nullptr};
Real<int (*)(pthread_mutex_t*)> realMutexTrylock{"pthread_mutex_trylock", nullptr};
Real<int (*)(pthread_mutex_t*, const timespec*)> realMutexTimedlock{"pthread_mutex_timedlock", nullptr};
Real<int (*)(pthread_rwlock_t*)> realRdlock{"pthread_rwlock_rdlock", nullptr};
Real<int (*)(pthread_rwlock_t*)> realWrlock{"pthread_rwlock_wrlock", nullptr};
Real<int (*)(pthread_spinlock_t*)> realSpinLock{"pthread_spin_lock", nullptr};
// The condition functions are asked for at a named symbol version rather than whichever one the
// default lookup picks.
Real<int (*)(pthread_cond_t*, pthread_mutex_t*)> realCondWait{"pthread_cond_wait", "GLIBC_2.3.2"};
Real<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)> realCondTimedwait{"pthread_cond_timedwait",
                                                                                    "GLIBC_2.3.2"};
Real<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)> realCondClockwait{"pthread_cond_clockwait",
                                                                                               nullptr};
Real<int (*)(sem_t*)> realSemWait{"sem_wait", nullptr};
Real<int (*)(sem_t*, const timespec*)> realSemTimedwait{"sem_timedwait", nullptr};
Real<int (*)(const timespec*, timespec*)> realNanosleep{"nanosleep", nullptr};
Real<int (*)(clockid_t, int, const timespec*, timespec*)> realClockNanosleep{"clock_nanosleep", nullptr};
Real<int (*)(useconds_t)> realUsleep{"usleep", nullptr};
Real<unsigned (*)(unsigned)> realSleep{"sleep", nullptr};
Real<int (*)()> realSchedYield{"sched_yield", nullptr};
// Starting a process: the system call watch refuses the clone these make (it shares the
// caller's memory and blocks every signal, where a trap would end the process), so they are
// named here.
using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                      char* const[]);
// These four hooks also serve refuseProcessStarts(), returning an error instead of calling
// through.
Real<Spawn> realSpawn{"posix_spawn", nullptr};
Real<Spawn> realSpawnp{"posix_spawnp", nullptr};
Real<int (*)(const char*)> realSystem{"system", nullptr};
Real<FILE* (*)(const char*, const char*)> realPopen{"popen", nullptr};

using kvxhost::realtime::noteCall;

// Raises the alignment to at least that of max_align_t, and a size of 0 to 1, so the aligned
// operator new still gets a distinct non-null pointer.
void* alignedOrNull(size_t alignment, size_t size) {
    return __libc_memalign(alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment,
                           size != 0 ? size : 1);
}

}  // namespace

namespace kvxhost::realtime {

// Resolves every Real up front because dlsym and dlvsym may allocate or lock, which inside an
// armed stretch would both count and disturb the thread.
void warmUp() {
    // backtrace() loads the unwinder on its first call, which allocates.
    void* scratch[4];
    backtrace(scratch, 4);
    realMutexLock.get();
    realMutexTrylock.get();
    realMutexTimedlock.get();
    realRdlock.get();
    realWrlock.get();
    realSpinLock.get();
    realCondWait.get();
    realCondTimedwait.get();
    realCondClockwait.get();
    realSemWait.get();
    realSemTimedwait.get();
    realNanosleep.get();
    realClockNanosleep.get();
    realUsleep.get();
    realSleep.get();
    realSchedYield.get();
    realSpawn.get();
    realSpawnp.get();
    realSystem.get();
    realPopen.get();
    (void)lastViolation();
}

}  // namespace kvxhost::realtime

extern "C" {

// Each allocator hook notes the call first and then passes it to the matching __libc_ function
// unchanged.
void* malloc(size_t size) {
    noteCall("malloc");
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    noteCall("calloc");
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    noteCall("realloc");
    return __libc_realloc(p, size);
}
// free(nullptr) releases nothing, so it is not counted.
void free(void* p) {
    if (p != nullptr) noteCall("free");
    __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    noteCall("posix_memalign");
    // The alignment must be a power of two and a multiple of sizeof(void*): 24 passes the multiple
    // test but 24 & 23 is 16, so it gets EINVAL. On any failure *out is left as it was.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
    noteCall("aligned_alloc");
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    noteCall("memalign");
    return __libc_memalign(alignment, size);
}
void* valloc(size_t size) {
    noteCall("valloc");
    return __libc_valloc(size);
}
void* pvalloc(size_t size) {
    noteCall("pvalloc");
    return __libc_pvalloc(size);
}

// Each lock, wait and sleep hook below counts the call even when it would not block (trylock
// included), then calls the real function.
int pthread_mutex_lock(pthread_mutex_t* m) {
    noteCall("pthread_mutex_lock");
    return realMutexLock.get()(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    noteCall("pthread_mutex_trylock");
    return realMutexTrylock.get()(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    noteCall("pthread_mutex_timedlock");
    return realMutexTimedlock.get()(m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    noteCall("pthread_rwlock_rdlock");
    return realRdlock.get()(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    noteCall("pthread_rwlock_wrlock");
    return realWrlock.get()(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    noteCall("pthread_spin_lock");
    return realSpinLock.get()(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    noteCall("pthread_cond_wait");
    return realCondWait.get()(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    noteCall("pthread_cond_timedwait");
    return realCondTimedwait.get()(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t) {
    noteCall("pthread_cond_clockwait");
    return realCondClockwait.get()(c, m, clock, t);
}
int sem_wait(sem_t* s) {
    noteCall("sem_wait");
    return realSemWait.get()(s);
}
int sem_timedwait(sem_t* s, const timespec* t) {
    noteCall("sem_timedwait");
    return realSemTimedwait.get()(s, t);
}
int nanosleep(const timespec* t, timespec* left) {
    noteCall("nanosleep");
    return realNanosleep.get()(t, left);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* t, timespec* left) {
    noteCall("clock_nanosleep");
    return realClockNanosleep.get()(clock, flags, t, left);
}
int usleep(useconds_t us) {
    noteCall("usleep");
    return realUsleep.get()(us);
}
unsigned sleep(unsigned s) {
    noteCall("sleep");
    return realSleep.get()(s);
}
int sched_yield() {
    noteCall("sched_yield");
    return realSchedYield.get()();
}
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    noteCall("posix_spawn");
    // The call is noted before being refused, so an armed stretch still counts it. posix_spawn
    // reports failure through its return value, not errno.
    if (kvxhost::realtime::processStartsRefusedHere()) return EPERM;
    return realSpawn.get()(pid, path, actions, attributes, argv, envp);
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    noteCall("posix_spawnp");
    if (kvxhost::realtime::processStartsRefusedHere()) return EPERM;
    return realSpawnp.get()(pid, file, actions, attributes, argv, envp);
}
int system(const char* command) {
    noteCall("system");
    // system and popen report failure through errno instead, with -1 and null.
    if (kvxhost::realtime::processStartsRefusedHere()) {
        errno = EPERM;
        return -1;
    }
    return realSystem.get()(command);
}
FILE* popen(const char* command, const char* mode) {
    noteCall("popen");
    if (kvxhost::realtime::processStartsRefusedHere()) {
        errno = EPERM;
        return nullptr;
    }
    return realPopen.get()(command, mode);
}

}  // extern "C"

// A zero-size request becomes one byte so each call returns a distinct pointer; a null from the
// allocator becomes std::bad_alloc, as a throwing operator new requires.
void* operator new(size_t size) {
    noteCall("operator new");
    if (void* p = __libc_malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    noteCall("operator new[]");
    if (void* p = __libc_malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow forms give the allocator's null back instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    noteCall("operator new");
    return __libc_malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    noteCall("operator new[]");
    return __libc_malloc(size != 0 ? size : 1);
}
// The aligned forms go through alignedOrNull, since the requested alignment may exceed what malloc
// guarantees.
void* operator new(size_t size, std::align_val_t align) {
    noteCall("operator new (aligned)");
    if (void* p = alignedOrNull(static_cast<size_t>(align), size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) {
    noteCall("operator new[] (aligned)");
    if (void* p = alignedOrNull(static_cast<size_t>(align), size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    noteCall("operator new (aligned)");
    return alignedOrNull(static_cast<size_t>(align), size);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    noteCall("operator new[] (aligned)");
    return alignedOrNull(static_cast<size_t>(align), size);
}

namespace {
// Deleting null is not counted, matching free().
inline void release(const char* function, void* p) noexcept {
    if (p == nullptr) return;
    noteCall(function);
    __libc_free(p);
}
}  // namespace

// Every delete form ends here; sized and aligned forms drop their extra arguments, since
// __libc_free takes the pointer alone.
void operator delete(void* p) noexcept { release("operator delete", p); }
void operator delete[](void* p) noexcept { release("operator delete[]", p); }
void operator delete(void* p, size_t) noexcept { release("operator delete", p); }
void operator delete[](void* p, size_t) noexcept { release("operator delete[]", p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release("operator delete", p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release("operator delete[]", p); }
void operator delete(void* p, std::align_val_t) noexcept { release("operator delete (aligned)", p); }
void operator delete[](void* p, std::align_val_t) noexcept { release("operator delete[] (aligned)", p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release("operator delete (aligned)", p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release("operator delete[] (aligned)", p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release("operator delete (aligned)", p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release("operator delete[] (aligned)", p);
}

#endif
