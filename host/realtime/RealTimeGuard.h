// The real-time watch of the validator and the tests: while armed on a thread, every
// heap allocation or release, mutex lock, condition wait, sleep or start of a process
// (posix_spawn, system, popen) made on that thread is a violation. The hooks live in the executable itself
// (Interposer.cpp, compiled into kvxhost and the test binaries through kvxhost_realtime_hooks), which exports them, so
// libraries loaded with dlopen bind to them. They only count and pass through while
// nothing is armed, so code that never arms the watch pays almost nothing.
//
// The first violation of an armed stretch is kept with its stack (raw addresses, taken
// without allocating); symbolise() turns it into text once the stretch is over.
// Sanitizer builds replace the allocator themselves, so there the hooks are compiled
// out and available() answers false: the check is then skipped, never passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvxhost::realtime {

// False where the hooks are compiled out (sanitizer builds).
bool available();

// Loads what backtrace() loads on its first call, and resolves the real functions, so
// that neither happens inside an armed stretch. Call once before arming.
void warmUp();

// Arms the watch on the calling thread until disarm(); clears the last record.
void arm();
void disarm();

// Suspends the watch on this thread for its lifetime (the host's own work inside a
// callback is not the library's).
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

private:
    bool wasArmed_;
};

struct Violation {
    std::string function;            // "malloc", "pthread_mutex_lock", ...
    int64_t count = 0;               // violations in the stretch, the first included
    std::vector<std::string> stack;  // symbolised frames of the first, innermost first
};

// What the last armed stretch on this thread saw; count 0 when it was clean.
Violation lastViolation();

// The first violation of the current or last stretch on this thread as it was caught:
// addresses only, copied without allocating or locking, so that a real-time thread can hand
// it to another thread, which symbolises it there.
struct RawViolation {
    static constexpr int maxFrames = 48;
    const char* function = nullptr;  // a string literal of the hooks
    int64_t count = 0;
    int32_t frameCount = 0;
    void* frames[maxFrames] = {};
};
void lastRawViolation(RawViolation& out) noexcept;
// [any thread] The raw record in words, as lastViolation gives it.
Violation symbolise(const RawViolation& raw);

// [thread] From now on, posix_spawn, posix_spawnp, system and popen on the calling thread
// fail (EPERM) instead of starting a process, armed or not. For a thread under the system
// call watch's filter, which cannot start one: these unmap memory with every signal blocked,
// which the filter would turn into the end of the process. (Where the hooks are compiled
// out, nothing changes.)
void refuseProcessStarts() noexcept;
bool processStartsRefusedHere() noexcept;

// How many violations the current or last armed stretch on this thread saw. Cheap: it
// names nothing, so it may be read inside an armed stretch.
int64_t violationCount();

}  // namespace kvxhost::realtime
