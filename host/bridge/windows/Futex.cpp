// The futex of the bridge program: Linux's own, called with the syscall instruction.
// Wine runs a Windows program's code natively on Linux, so the instruction reaches the
// kernel as it would from any Linux program; this is what lets kvxhost and the bridge hand
// a block to each other in a couple of microseconds with no Windows object in between
// (an event of wine's goes through its server process each way). Linux x86-64 only, as
// kvxhost is.
#include <cstdint>

#include "Peer.h"

namespace kvxbridge {

namespace {

constexpr int64_t sysFutex = 202;
constexpr int64_t futexWait = 0;  // shared (not private): the word is in memory both processes map
constexpr int64_t futexWake = 1;

struct LinuxTimespec {
    int64_t seconds;
    int64_t nanoseconds;
};

int64_t linuxSyscall(int64_t number, int64_t a1, int64_t a2, int64_t a3, int64_t a4) noexcept {
    int64_t result;
    register int64_t r10 asm("r10") = a4;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10) : "rcx", "r11", "memory");
    return result;
}

}  // namespace

namespace futex {

bool wait(std::atomic<uint32_t>* word, uint32_t expected, int32_t timeoutMs) noexcept {
    LinuxTimespec timeout{timeoutMs / 1000, static_cast<int64_t>(timeoutMs % 1000) * 1000000};
    const int64_t result = linuxSyscall(sysFutex, reinterpret_cast<int64_t>(word), futexWait,
                                        static_cast<int64_t>(expected), reinterpret_cast<int64_t>(&timeout));
    return result == 0 || result == -11;  // woken, or the word had changed (EAGAIN)
}

void wake(std::atomic<uint32_t>* word) noexcept {
    linuxSyscall(sysFutex, reinterpret_cast<int64_t>(word), futexWake, 1, 0);
}

}  // namespace futex

// The Linux process id of the bridge's parent (kvxhost), for noticing that it is gone.
int64_t linuxParentProcess() noexcept { return linuxSyscall(110, 0, 0, 0, 0); }

bool setLinuxScheduling(int32_t policy, int32_t priority) noexcept {
    constexpr int64_t sysSchedSetscheduler = 144;  // on the calling thread (id 0)
    int32_t param = priority;                      // struct sched_param: one int
    return linuxSyscall(sysSchedSetscheduler, 0, policy, reinterpret_cast<int64_t>(&param), 0) == 0;
}

}  // namespace kvxbridge
