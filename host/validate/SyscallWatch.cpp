#include "SyscallWatch.h"

#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KVX_SYSCALL_WATCH 1
#endif

#ifdef KVX_SYSCALL_WATCH

#include <execinfo.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#ifndef SYS_SECCOMP
#define SYS_SECCOMP 1  // si_code of a SIGSYS raised by a filter (older C library headers lack it)
#endif

// The one place the filter lets every call through: the handler makes the trapped call
// from here. kvxValidateSyscallReturn is the address after the syscall instruction,
// which is what the kernel shows the filter as the caller's instruction pointer.
extern "C" long kvxValidateRawSyscall(long number, long a, long b, long c, long d, long e, long f);
extern "C" const char kvxValidateSyscallReturn[];
asm(R"(
    .text
    .globl kvxValidateRawSyscall
    .hidden kvxValidateRawSyscall
    .type kvxValidateRawSyscall, @function
kvxValidateRawSyscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl kvxValidateSyscallReturn
    .hidden kvxValidateSyscallReturn
kvxValidateSyscallReturn:
    ret
    .size kvxValidateRawSyscall, .-kvxValidateRawSyscall
)");

namespace kvxhost::validate::syscalls {

namespace {

// What a real-time thread may call, let through by the filter: reading the clock and waking
// another thread, and what the watch's own signal handling needs. Everything else traps:
// the handler records it while armed, then makes the call itself (see the header), but for
// starting a process, which it refuses, and a call of another architecture, which it cannot
// make. The list is the one kvxhost validate --help gives.
// clang-format off
const long allowed[] = {
    SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_time, SYS_getcpu,  // the clock (the vDSO's fallbacks)
    SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_restart_syscall,  // signals: made again from a handler they would
                                                                // change its context, not the thread's
    454,  // futex_wake: waking another thread
};
// clang-format on
// The futex operations that wake or move waiters and return at once; the others wait.
const uint32_t futexWakes[] = {FUTEX_WAKE, FUTEX_REQUEUE, FUTEX_CMP_REQUEUE, FUTEX_WAKE_OP, FUTEX_WAKE_BITSET};
constexpr const char* futexName = "futex, a waiting operation (system call 202)";
constexpr const char* foreignName = "of another architecture (int 0x80, or an x32 call), refused";
constexpr const char* processName = "that starts a process (fork, vfork, execve, clone without CLONE_THREAD), refused";
constexpr long x32Bit = 0x40000000;

constexpr int maxFrames = realtime::RawViolation::maxFrames;

thread_local bool filtered = false;
thread_local bool armed = false;
thread_local bool recording = false;
thread_local int64_t violations = 0;
thread_local const char* firstCall = nullptr;
thread_local void* frames[maxFrames];
thread_local int frameCount = 0;

// Async-signal-safe: a walk through fixed tables.
const char* describe(long number, bool foreign) {
    if (foreign) return foreignName;
    if (number == SYS_futex) return futexName;
    if (number == SYS_fork || number == SYS_vfork || number == SYS_clone || number == SYS_execve ||
        number == SYS_execveat)
        return processName;
    const char* name = nameOf(number);
    return name != nullptr ? name : "a system call this build has no name for";
}

// Async-signal-safe: backtrace() was loaded before (realtime::warmUp), and the record is
// a fixed array. The stack is kept from the interrupted call on, without the handler's
// own frames and the signal's.
void onTrappedCall(int, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (info->si_code != SYS_SECCOMP) {
        // Not ours: what SIGSYS does without the watch.
        signal(SIGSYS, SIG_DFL);
        raise(SIGSYS);
        return;
    }
    const long number = info->si_syscall;
    const bool foreign = info->si_arch != AUDIT_ARCH_X86_64 || (number & x32Bit) != 0;
    // A new process would take the filter with it; a foreign call cannot be made again from here.
    const bool refused = foreign || number == SYS_fork || number == SYS_vfork || number == SYS_clone ||
                         number == SYS_execve || number == SYS_execveat;
    if (armed && !recording) {
        recording = true;
        if (violations++ == 0) {
            firstCall = describe(number, foreign);
            void* all[maxFrames];
            const int n = backtrace(all, maxFrames);
            const auto interrupted = static_cast<uintptr_t>(registers[REG_RIP]);
            int from = 0;
            for (int i = 0; i < n; ++i) {
                const auto address = reinterpret_cast<uintptr_t>(all[i]);
                if (address >= interrupted - 1 && address <= interrupted + 1) {
                    from = i;
                    break;
                }
            }
            frameCount = n - from;
            for (int i = 0; i < frameCount; ++i) frames[i] = all[from + i];
        }
        recording = false;
    }
    if (refused)
        registers[REG_RAX] = foreign ? -ENOSYS : -EPERM;
    else
        registers[REG_RAX] = kvxValidateRawSyscall(number, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                                                   registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    errno = savedErrno;
}

// Deny by default: another architecture traps; the handler's own call site, the allowed
// calls, futex's waking operations and the creation of threads pass; clone3 is refused (its
// flags sit in memory the filter cannot read, and the C library falls back to clone, whose
// flags it can); a clone that shares memory to start a process at once (vfork, posix_spawn)
// is refused too, for the C library makes it with every signal blocked, where a trap would
// end the process; everything else traps.
std::vector<sock_filter> program() {
    const auto site = reinterpret_cast<uint64_t>(kvxValidateSyscallReturn);
    constexpr uint32_t trap = SECCOMP_RET_TRAP, allow = SECCOMP_RET_ALLOW;
    std::vector<sock_filter> p{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, trap),
        // The handler's own calls.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(site), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(site >> 32), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, allow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // x32 calls carry their bit in the number, under the same architecture.
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, static_cast<uint32_t>(x32Bit), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, trap),
    };
    for (const long number : allowed) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, allow));
    }
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    // clone: its flags are the first argument's low word.
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 5));
    p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    p.push_back(BPF_STMT(BPF_RET | BPF_K, allow));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, 0, 1));
    p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    // futex: the operation, without its private and clock flags (the low word of the second argument).
    const auto wakes = static_cast<uint8_t>(std::size(futexWakes));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, static_cast<uint8_t>(2 + 2 * wakes)));
    p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8));
    p.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<uint32_t>(FUTEX_CMD_MASK)));
    for (uint32_t op : futexWakes) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, op, 0, 1));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, allow));
    }
    p.push_back(BPF_STMT(BPF_RET | BPF_K, trap));
    return p;
}

}  // namespace

std::string install() {
    if (filtered) return {};
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = onTrappedCall;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0) return std::string("cannot handle SIGSYS: ") + std::strerror(errno);
    std::vector<sock_filter> filter = program();
    const sock_fprog fprog{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("the kernel refused to set no_new_privs, which a system call filter needs: ") +
               std::strerror(errno);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0)
        return std::string("the kernel refused a system call filter: ") + std::strerror(errno);
    filtered = true;
    realtime::refuseProcessStarts();
    return {};
}

void arm() {
    if (!filtered) return;
    violations = 0;
    firstCall = nullptr;
    frameCount = 0;
    armed = true;
}

void disarm() { armed = false; }

Pause::Pause() : wasArmed_(armed) { armed = false; }
Pause::~Pause() { armed = wasArmed_; }

void lastRawViolation(realtime::RawViolation& raw) noexcept {
    raw.function = firstCall;
    raw.count = violations;
    raw.frameCount = violations > 0 ? frameCount : 0;
    for (int i = 0; i < raw.frameCount; ++i) raw.frames[i] = frames[i];
}

}  // namespace kvxhost::validate::syscalls

#else

namespace kvxhost::validate::syscalls {

std::string install() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "the system call watch is off in sanitizer builds (their runtimes make system calls of their own)";
#else
    return "the system call watch is built for x86-64 Linux only";
#endif
}
void arm() {}
void disarm() {}
Pause::Pause() : wasArmed_(false) {}
Pause::~Pause() {}
void lastRawViolation(realtime::RawViolation& raw) noexcept { raw = {}; }

}  // namespace kvxhost::validate::syscalls

#endif
