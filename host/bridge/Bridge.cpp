/*
 * Starts one bridge process under wine for a Windows library and turns that process's life and
 * death into the host's behavior. The constructor puts a Header and its channel buffers in shared
 * memory and spawns the wine loader, passing it the shared memory's path, the header's offset and
 * the library's path. It then waits on the header's state until the bridge reports the library
 * loaded, failed or crashed. Host threads claim forward channels through acquireChannel, and
 * listener threads serve the reverse channels. The destructor sends a shutdown frame and reaps the
 * process, while a bridge that ends early goes through ended, which reports it once and exits the
 * host.
 */
#include "Bridge.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "LibraryProxies.h"
#include "PeFile.h"
#include "SharedMemory.h"
#include "WineSetup.h"

namespace kvxbridge {

namespace {

// Set by setHooks and read, without locking, by every Bridge's constructor, destructor and ended.
Bridge::ChildHook childHook = nullptr;
Bridge::FatalHook fatalHook = nullptr;
// Shared by all bridges: the first thread to enter ended sets it, so at most one thread reports an
// ending and exits.
std::atomic<bool> ending{false};

// A zero offset from allocate means no room, so no header is made. A channel whose buffer could
// not be allocated keeps capacity 0, and the constructor rejects that header inside its try so
// that freeHeader runs.
Header* newHeader() {
    SharedMemory& memory = SharedMemory::instance();
    const uint64_t offset = memory.allocate(sizeof(Header));
    if (offset == 0) throw std::runtime_error("no shared memory is left for another bridge");
    // Placement new value-initializes the Header inside the shared mapping, so the bridge process
    // sees the same bytes.
    auto* header = new (memory.at(offset)) Header{};
    header->magic = headerMagic;
    header->version = headerVersion;
    header->linuxProcess = getpid();
    for (Channel& channel : header->channels) {
        channel.buffer = memory.allocate(channelCapacity);
        channel.capacity = channel.buffer == 0 ? 0 : channelCapacity;
    }
    return header;
}

// Releases each channel buffer with the capacity recorded for it, including a buffer of 0 with
// capacity 0, and then the header itself.
void freeHeader(Header* header) {
    SharedMemory& memory = SharedMemory::instance();
    for (Channel& channel : header->channels) memory.release(channel.buffer, channel.capacity);
    memory.release(memory.offsetOf(header), sizeof(Header));
}

// Z:\ and the path with backslashes: how wine names a file of the Linux file system.
std::string windowsPath(const std::string& path) {
    // A relative path is joined to the working directory: with /tmp/x as the directory, "a.dll"
    // becomes "Z:\tmp\x\a.dll". If getcwd fails, the path stays relative but still gets the "Z:"
    // prefix.
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char folder[4096];
        if (getcwd(folder, sizeof folder) != nullptr) absolute = std::string(folder) + "/" + path;
    }
    std::string text = "Z:";
    for (char c : absolute) text += c == '/' ? '\\' : c;
    return text;
}

std::string folderOf(const std::string& path) {
    // "/usr/bin/kvxhost" gives "/usr/bin", a name with no slash gives ".", and "/kvxhost" gives an
    // empty folder.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string hex(uint64_t value) {
    char text[32];
    // Lowercase, with no padding: 5 becomes "0x5".
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The calling thread's scheduling, for the bridge's thread that serves its channel.
void noteScheduling(Channel& channel) {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
    // The priority is stored before the policy, with release ordering on the policy, so a reader
    // that acquires the policy also sees the matching priority. If pthread_getschedparam fails,
    // the channel keeps its earlier values.
    channel.priority.store(param.sched_priority, std::memory_order_relaxed);
    channel.policy.store(policy, std::memory_order_release);
}

std::string exceptionName(uint32_t code) {
    switch (code) {
        case 0xC0000005u: return "access violation";
        case 0xC0000094u: return "integer division by zero";
        case 0xC0000095u: return "integer overflow";
        case 0xC00000FDu: return "stack overflow";
        case 0xC000001Du: return "illegal instruction";
        case 0xC0000096u: return "privileged instruction";
        case 0xC000008Eu: return "floating-point division by zero";
        case 0xC0000090u: return "floating-point invalid operation";
        case 0xC0000409u: return "stack buffer overrun (fast fail)";
        case 0x80000003u: return "breakpoint";
        // This code and the next one get the same words, and any unlisted code is just
        // "exception".
        case 0x20474343u: return "a C++ exception nobody caught";
        case 0xE06D7363u: return "a C++ exception nobody caught";
        default: return "exception";
    }
}

}  // namespace

void Bridge::setHooks(ChildHook child, FatalHook fatal) {
    childHook = child;
    fatalHook = fatal;
}

std::string Bridge::programPath() {
    // A non-empty KVX_BRIDGE is returned without checking that the file exists. The two candidates
    // beside the executable are used only if they are readable.
    if (const char* set = std::getenv("KVX_BRIDGE"); set != nullptr && *set != '\0') return set;
    char self[4096];
    // readlink does not terminate its result, so one byte is kept back for the NUL written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string folder = folderOf(self);
        for (const std::string& candidate : {folder + "/kvxbridge.exe", folder + "/../lib/kvx/kvxbridge.exe"})
            if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
#ifdef KVX_BRIDGE_BUILT
    return KVX_BRIDGE_BUILT;
#else
    return "kvxbridge.exe";
#endif
}

Bridge::Bridge(const std::string& libraryPath)
    : Peer(linuxSide, SharedMemory::instance().base(), newHeader()), path_(libraryPath) {
    SharedMemory& memory = SharedMemory::instance();
    // This offset goes to the bridge on its command line so it can find the header in its own
    // mapping of the same memory.
    headerOffset_ = memory.offsetOf(&header());
    try {
        for (const Channel& c : header().channels)
            if (c.capacity == 0) throw std::runtime_error("no shared memory is left for another bridge");
        // Before wine: without the program there is nothing to make a prefix (some 20 s) for.
        const std::string program = programPath();
        if (access(program.c_str(), R_OK) != 0)
            throw std::runtime_error("the bridge program " + program +
                                     " is missing: kvxhost builds it where MinGW-w64 is installed (Debian's "
                                     "g++-mingw-w64-x86-64)");
        const WineSetup& wine = readyWine();
        startWineServer(wine);
        // The arguments are the loader, the bridge program, the shared memory in Windows form, the
        // header offset in decimal, and the library's Windows path. argv points into args and envp
        // into wine.environment, so both must stay alive through posix_spawn.
        std::vector<std::string> args{wine.loader, program, memory.windowsPath(), std::to_string(headerOffset_),
                                      windowsPath(path_)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : wine.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input comes from /dev/null, while output and errors are inherited. That is why
        // the error message below can refer to wine's or the bridge's words printed above it.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A process group of its own: the group of a child of validate, fuzz or info holds
        // what its library started, and the bridge is the host's. It ends with this process
        // all the same: the process guard ends it, and it ends itself within a second of
        // finding this process gone (killed, say, for a library that hung).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // With POSIX_SPAWN_SETPGROUP, a group of 0 makes the child the leader of a new group whose
        // id is its own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start wine: " + std::string(std::strerror(failed)));
        if (childHook != nullptr) childHook(pid_, true);

        // Loading: a library whose start-up hangs is a command's time limit's to judge.
        for (;;) {
            const uint32_t state = header().state.load(std::memory_order_acquire);
            if (state != stateStarting) break;
            // The 100 ms timeout bounds how long a child that has died unnoticed can keep this
            // loop waiting. When the state is still starting and the child has exited, it is
            // reaped here and the loop ends with the state not ready.
            futex::wait(&header().state, stateStarting, 100);
            if (header().state.load() == stateStarting && !running()) {
                while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
                }
                reaped_ = true;
                break;
            }
        }
        const uint32_t state = header().state.load(std::memory_order_acquire);
        if (state == stateFailed) {
            // The last byte is forced to NUL so that an error text which fills the whole buffer
            // still ends inside it.
            header().error[sizeof header().error - 1] = '\0';
            throw std::runtime_error(std::string(header().error));
        }
        // A crash message comes from the header's crash note, so status_ does not matter in this
        // case.
        if (state == stateCrashed) throw std::runtime_error(endText(status_));
        if (state != stateReady)
            throw std::runtime_error("the bridge process ended before the library was loaded (" +
                                     (WIFEXITED(status_) ? "exit status " + std::to_string(WEXITSTATUS(status_))
                                                         : std::string("killed by a signal")) +
                                     "); wine's or the bridge's words are above");
    } catch (const std::runtime_error& e) {
        // pid_ stays -1 when the throw comes before the spawn. A child not yet reaped is killed
        // and reaped, and the hook is told it has ended, matching the started call.
        if (pid_ > 0) {
            if (!reaped_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            if (childHook != nullptr) childHook(pid_, false);
        }
        freeHeader(&header());
        // The header is freed before rethrowing, and the message gains the library path, for
        // example "/x/a.dll: cannot start wine: …".
        throw std::runtime_error(path_ + ": " + e.what());
    }
    // Listeners start only once the library has loaded, one per reverse channel index from
    // forwardChannels to channelCount - 1.
    for (int32_t i = forwardChannels; i < channelCount; ++i) listeners_.emplace_back([this, i] { serveChannel(i); });
}

Bridge::~Bridge() {
    stop();
    // Every listener is joined before the shutdown frame is posted.
    for (auto& listener : listeners_) listener.join();
    if (!reaped_ && running()) {
        // Unloads the library there and ends; no reply comes.
        const int32_t index = acquireChannel();
        if (index >= 0) {
            Frame* frame = frameAt(index, 0);
            *frame = Frame{frameCall, statusDone, kindUnknown, opShutdown, 0, sizeof(Frame)};
            post(index, 0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // waitpid is polled with WNOHANG every 2 ms, about 2500 times within the 5 s limit.
        while (!reaped_ && std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                reaped_ = true;
            else
                usleep(2000);
        }
        if (!reaped_) {
            std::fprintf(stderr, "kvxhost: %s did not unload within 5 s; its bridge process is ended\n", path_.c_str());
            kill(pid_, SIGKILL);
        }
    }
    // This blocking reap covers a bridge killed just above and one that running already found
    // exited but that was not yet reaped.
    if (!reaped_) waitpid(pid_, &status_, 0);
    if (header().state.load() == stateCrashed) std::fprintf(stderr, "kvxhost: %s\n", endText(status_).c_str());
    if (childHook != nullptr) childHook(pid_, false);
    freeHeader(&header());
}

gmpi::IMpUnknown* Bridge::takeFactory() noexcept {
    uint8_t bytes[sizeof(WireRef)];
    // The header's factory is written out as a WireRef and read back with takeOwned, so the
    // factory becomes a proxy the same way an object received in a frame does.
    const WireRef ref{header().factory, header().factoryKind, windowsSide};
    std::memcpy(bytes, &ref, sizeof ref);
    Reader in(bytes, bytes + sizeof bytes);
    return takeOwned(in);
}

int32_t Bridge::acquireChannel() noexcept {
    // A per-thread cache of the kernel thread id, which is what the owner fields hold.
    static thread_local int64_t self = 0;
    if (self == 0) self = static_cast<int64_t>(syscall(SYS_gettid));
    // There are three passes: a channel this thread already owns, then a free one (owner 0)
    // claimed by compare-exchange, then one whose owner thread no longer exists.
    for (int32_t i = 0; i < forwardChannels; ++i)
        if (channel(i).owner.load(std::memory_order_acquire) == self) return i;
    for (int32_t i = 0; i < forwardChannels; ++i) {
        int64_t free = 0;
        if (channel(i).owner.compare_exchange_strong(free, self)) {
            noteScheduling(channel(i));
            return i;
        }
    }
    // A channel of a thread that has ended is taken over.
    for (int32_t i = 0; i < forwardChannels; ++i) {
        int64_t owner = channel(i).owner.load(std::memory_order_acquire);
        // Signal 0 only tests whether the thread exists. ESRCH means it has ended, and the
        // compare-exchange fails if another thread took the channel in the meantime. An owner of 0
        // gives EINVAL rather than ESRCH, so it is never taken here.
        if (syscall(SYS_tgkill, getpid(), owner, 0) != 0 && errno == ESRCH &&
            channel(i).owner.compare_exchange_strong(owner, self)) {
            noteScheduling(channel(i));
            return i;
        }
    }
    return -1;
}

bool Bridge::running() noexcept {
    if (reaped_) return false;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so the destructor or ended can still reap it and read its
    // status. A failing waitid counts as running, and si_pid stays 0 while the child has not
    // exited.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == 0;
}

void Bridge::otherSideSilent() noexcept {
    // A crash or a dead child goes to ended, which never returns. Otherwise this returns with
    // nothing changed.
    if (header().state.load(std::memory_order_acquire) == stateCrashed || !running()) ended();
}

// With code 0xC0000005, parameters {1, 0x10}, inLibrary set, offset 0x1a2b and no symbol, this
// gives "/p/a.dll crashed its bridge process: Windows exception 0xc0000005 (access violation,
// writing 0x10) in a.dll+0x1a2b".
std::string Bridge::endText(int status) {
    const std::string library = path_;
    if (header().state.load() == stateCrashed) {
        const CrashNote& note = header().crash;
        std::string text = library + " crashed its bridge process: Windows exception " + hex(note.code) + " (" +
                           exceptionName(note.code);
        if (note.code == 0xC0000005u)
            text += std::string(note.parameters[0] == 1   ? ", writing "
                                : note.parameters[0] == 8 ? ", executing "
                                                          : ", reading ") +
                    hex(note.parameters[1]);
        text += ")";
        if (note.inLibrary != 0) {
            const std::string function = functionAt(path_, note.offset);
            // When there is no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path
            // is used.
            text += " in " + (function.empty() ? std::string() : function + ", ") + path_.substr(path_.rfind('/') + 1) +
                    "+" + hex(note.offset);
        } else {
            text += " at " + hex(note.address) + ", outside the library";
        }
        return text;
    }
    if (WIFEXITED(status))
        return library + " ended its bridge process with exit status " + std::to_string(WEXITSTATUS(status)) +
               " (a library must never end its host)";
    if (WIFSIGNALED(status)) return "its bridge process was killed by signal " + std::to_string(WTERMSIG(status));
    return "its bridge process ended";
}

void Bridge::ended() noexcept {
    // Only the first caller goes on. Later callers pause forever, since the first one ends the
    // process with _exit.
    if (ending.exchange(true)) {
        // Another thread reports it and ends the process.
        for (;;) pause();
    }
    if (!reaped_) {
        // This blocks until the bridge has ended, which matters when the crashed state was seen
        // before the process was gone.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    std::string message;
    try {
        // Building the text can throw while allocating. The plain fallback keeps this function
        // noexcept.
        message = endText(status_);
    } catch (...) {
        message = path_ + ": its bridge process ended";
    }
    if (childHook != nullptr) childHook(pid_, false);
    if (fatalHook != nullptr) fatalHook(message);
    std::fprintf(stderr, "kvxhost: %s\n", message.c_str());
    std::fflush(stderr);
    // _exit runs no destructors or atexit handlers. It is reached when there is no fatal hook, or
    // when the hook returns after all.
    _exit(1);
}

Proxy* Bridge::makeProxy(uint64_t address, Kind kind) noexcept { return makeLibraryProxy(*this, address, kind); }

}  // namespace kvxbridge
