#include "SyscallWatch.h"

#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KVX_SYSCALL_WATCH 1
#endif

#ifdef KVX_SYSCALL_WATCH

#include <execinfo.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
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

struct Watched {
    long number;
    const char* name;  // with the number, as the report shows it
};

// The calls that can block or go to the kernel's memory map: file and socket I/O (the
// file system, pipes and sockets wait on others), waiting and sleeping, and mapping
// memory (page faults and the address space lock). futex is watched for its waiting
// operations only: waking another thread does not wait. Calls that never block (the
// clock, getpid, sched_yield) are left alone.
// clang-format off
const Watched watched[] = {
    {SYS_read, "read (system call 0)"}, {SYS_write, "write (system call 1)"},
    {SYS_open, "open (system call 2)"}, {SYS_close, "close (system call 3)"},
    {SYS_stat, "stat (system call 4)"}, {SYS_fstat, "fstat (system call 5)"},
    {SYS_lstat, "lstat (system call 6)"}, {SYS_poll, "poll (system call 7)"},
    {SYS_mmap, "mmap (system call 9)"}, {SYS_mprotect, "mprotect (system call 10)"},
    {SYS_munmap, "munmap (system call 11)"}, {SYS_ioctl, "ioctl (system call 16)"},
    {SYS_pread64, "pread64 (system call 17)"}, {SYS_pwrite64, "pwrite64 (system call 18)"},
    {SYS_readv, "readv (system call 19)"}, {SYS_writev, "writev (system call 20)"},
    {SYS_access, "access (system call 21)"}, {SYS_select, "select (system call 23)"},
    {SYS_mremap, "mremap (system call 25)"}, {SYS_msync, "msync (system call 26)"},
    {SYS_pause, "pause (system call 34)"}, {SYS_nanosleep, "nanosleep (system call 35)"},
    {SYS_sendfile, "sendfile (system call 40)"}, {SYS_connect, "connect (system call 42)"},
    {SYS_accept, "accept (system call 43)"}, {SYS_sendto, "sendto (system call 44)"},
    {SYS_recvfrom, "recvfrom (system call 45)"}, {SYS_sendmsg, "sendmsg (system call 46)"},
    {SYS_recvmsg, "recvmsg (system call 47)"}, {SYS_wait4, "wait4 (system call 61)"},
    {SYS_flock, "flock (system call 73)"}, {SYS_fsync, "fsync (system call 74)"},
    {SYS_fdatasync, "fdatasync (system call 75)"}, {SYS_creat, "creat (system call 85)"},
    {SYS_sync, "sync (system call 162)"}, {SYS_epoll_wait, "epoll_wait (system call 232)"},
    {SYS_clock_nanosleep, "clock_nanosleep (system call 230)"}, {SYS_waitid, "waitid (system call 247)"},
    {SYS_openat, "openat (system call 257)"}, {SYS_newfstatat, "newfstatat (system call 262)"},
    {SYS_pselect6, "pselect6 (system call 270)"}, {SYS_ppoll, "ppoll (system call 271)"},
    {SYS_epoll_pwait, "epoll_pwait (system call 281)"}, {SYS_accept4, "accept4 (system call 288)"},
    {SYS_preadv, "preadv (system call 295)"}, {SYS_pwritev, "pwritev (system call 296)"},
    {SYS_recvmmsg, "recvmmsg (system call 299)"}, {SYS_syncfs, "syncfs (system call 306)"},
    {SYS_sendmmsg, "sendmmsg (system call 307)"}, {SYS_preadv2, "preadv2 (system call 327)"},
    {SYS_pwritev2, "pwritev2 (system call 328)"}, {SYS_statx, "statx (system call 332)"},
    {437, "openat2 (system call 437)"}, {441, "epoll_pwait2 (system call 441)"},
    {449, "futex_waitv (system call 449)"},
};
// clang-format on
constexpr const char* futexName = "futex, a waiting operation (system call 202)";
// The futex operations that wait; the rest (wake, requeue) return at once.
const uint32_t futexWaits[] = {FUTEX_WAIT, FUTEX_LOCK_PI, FUTEX_WAIT_BITSET, FUTEX_WAIT_REQUEUE_PI, 13 /* LOCK_PI2 */};

constexpr int maxFrames = realtime::RawViolation::maxFrames;

thread_local bool filtered = false;
thread_local bool armed = false;
thread_local bool recording = false;
thread_local int64_t violations = 0;
thread_local const char* firstCall = nullptr;
thread_local void* frames[maxFrames];
thread_local int frameCount = 0;

const char* nameOf(long number) {
    if (number == SYS_futex) return futexName;
    for (const Watched& w : watched)
        if (w.number == number) return w.name;
    return "a system call";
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
    if (armed && !recording) {
        recording = true;
        if (violations++ == 0) {
            firstCall = nameOf(number);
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
    registers[REG_RAX] = kvxValidateRawSyscall(number, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                                               registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    errno = savedErrno;
}

std::vector<sock_filter> program() {
    const auto site = reinterpret_cast<uint64_t>(kvxValidateSyscallReturn);
    std::vector<sock_filter> p{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The handler's own calls.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(site), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(site >> 32), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const Watched& w : watched) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(w.number), 0, 1));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    const auto waits = static_cast<uint8_t>(std::size(futexWaits));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, static_cast<uint8_t>(2 + 2 * waits)));
    // The operation, without its private and clock flags (the low word of the argument).
    p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8));
    p.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<uint32_t>(FUTEX_CMD_MASK)));
    for (uint32_t op : futexWaits) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, op, 0, 1));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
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
