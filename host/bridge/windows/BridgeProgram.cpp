// kvxbridge.exe: runs one Windows library for kvxhost, under wine.
//
//   kvxbridge.exe MEMORY OFFSET LIBRARY
//
// MEMORY is the file of the memory shared with kvxhost (a path through wine's drive Z:),
// OFFSET where this bridge's Header is in it, LIBRARY the DLL, loaded with LoadLibraryW.
// The bridge calls MP_GetFactory, says ready in the header, and serves kvxhost's calls
// until kvxhost asks it to unload the library, or ends.
//
// Why a program of the MinGW tool chain, not a winelib one: it is compiled by the
// compiler the libraries are compiled by, against the framework's own headers, so every
// interface is called exactly as the host application calls it (the x64 calling
// convention the Windows tests check), with no second declaration of every slot. A winelib
// program is compiled for Linux's calling convention: each slot of each interface it calls
// or implements would have to be declared again with the Microsoft one, and a slot that
// missed it would pass its arguments in the wrong registers without a word. What winelib
// would make easy, waiting on a futex in the shared memory, takes twenty lines here
// (Futex.cpp). No Debian package beyond wine64 and the MinGW compiler is needed.
//
// A library that crashes the bridge (an unhandled exception) leaves a CrashNote in the
// header: the exception code, and where, as an offset into the library, for kvxhost to name
// the function from the library's symbols. The bridge ends when kvxhost does.
#include "BridgeProgram.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "HostProxies.h"
#include "IMpUnknown.h"

namespace kvxbridge {

namespace {

BridgeProgram* program = nullptr;
Header* shared = nullptr;
HMODULE loaded = nullptr;

void say(const char* text) { std::fprintf(stderr, "kvxbridge: %s\n", text); }

void failed(const std::string& why) {
    if (shared == nullptr) {
        say(why.c_str());
        return;
    }
    std::snprintf(shared->error, sizeof shared->error, "%s", why.c_str());
    shared->state.store(stateFailed, std::memory_order_release);
    futex::wake(&shared->state);
}

std::string lastErrorText() {
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string said(text, n);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    return said.empty() ? std::string(number) : said + " (" + number + ")";
}

bool inLibrary(uint64_t address, uint64_t* offset) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(address)), &module) ||
        module != loaded)
        return false;
    *offset = address - reinterpret_cast<uint64_t>(module);
    return true;
}

// The innermost frame in the library: the faulting instruction, or where the library
// called what faulted (a runtime function it gave bad arguments).
void findLibraryFrame(CONTEXT context, CrashNote& note) {
    for (int depth = 0; depth < 64 && context.Rip != 0; ++depth) {
        uint64_t offset = 0;
        if (inLibrary(context.Rip, &offset)) {
            note.inLibrary = 1;
            note.offset = offset;
            if (depth > 0) note.address = context.Rip;
            return;
        }
        DWORD64 base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
        if (function == nullptr) {
            // A leaf function: the return address is on top of the stack.
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handlerData = nullptr;
        DWORD64 frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &handlerData, &frame, nullptr);
    }
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS* info) {
    if (shared != nullptr && info != nullptr && info->ExceptionRecord != nullptr) {
        CrashNote note{};
        note.code = static_cast<uint32_t>(info->ExceptionRecord->ExceptionCode);
        note.address = reinterpret_cast<uint64_t>(info->ExceptionRecord->ExceptionAddress);
        for (DWORD i = 0; i < 2 && i < info->ExceptionRecord->NumberParameters; ++i)
            note.parameters[i] = info->ExceptionRecord->ExceptionInformation[i];
        if (info->ContextRecord != nullptr) findLibraryFrame(*info->ContextRecord, note);
        shared->crash = note;
        shared->state.store(stateCrashed, std::memory_order_release);
        futex::wake(&shared->state);
        for (int32_t i = 0; i < channelCount; ++i) futex::wake(&shared->channels[i].wake[linuxSide]);
    }
    return EXCEPTION_EXECUTE_HANDLER;  // ends the process with the exception code
}

DWORD WINAPI serveForward(void* index) {
    program->serveChannel(static_cast<int32_t>(reinterpret_cast<intptr_t>(index)));
    return 0;
}

}  // namespace

Proxy* BridgeProgram::makeProxy(uint64_t address, Kind kind) noexcept { return makeHostProxy(*this, address, kind); }

BridgeProgram::BridgeProgram(uint8_t* memory, Header* header, HMODULE library) noexcept
    : Peer(windowsSide, memory, header), library_(library), parent_(linuxParentProcess()) {}

int32_t BridgeProgram::acquireChannel() noexcept {
    const auto self = static_cast<int64_t>(GetCurrentThreadId());
    for (;;) {
        for (int32_t i = forwardChannels; i < channelCount; ++i) {
            int64_t free = 0;
            if (channel(i).owner.compare_exchange_strong(free, self)) return i;
        }
        Sleep(1);  // every reverse channel busy: another of the library's threads is calling
    }
}

void BridgeProgram::beforeServing(int32_t index) noexcept {
    // What this thread was last given, per thread: a channel keeps its serving thread.
    static thread_local int32_t appliedPolicy = 0, appliedPriority = 0;
    const int32_t policy = channel(index).policy.load(std::memory_order_acquire);
    const int32_t priority = channel(index).priority.load(std::memory_order_relaxed);
    if (policy == appliedPolicy && priority == appliedPriority) return;
    appliedPolicy = policy;
    appliedPriority = priority;
    setLinuxScheduling(policy, priority);  // refused without the rights kvxhost's thread had: served as it is
}

void BridgeProgram::releaseChannel(int32_t index) noexcept { channel(index).owner.store(0, std::memory_order_release); }

void BridgeProgram::otherSideSilent() noexcept {
    // kvxhost gone (the bridge was handed to another parent): nothing is left to serve.
    if (linuxParentProcess() != parent_) TerminateProcess(GetCurrentProcess(), 1);
}

}  // namespace kvxbridge

using namespace kvxbridge;

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        say("usage: kvxbridge.exe MEMORY OFFSET LIBRARY (started by kvxhost)");
        return 2;
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        say(("cannot open the shared memory: " + lastErrorText()).c_str());
        return 1;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    auto* memory =
        mapping != nullptr ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (memory == nullptr) {
        say(("cannot map the shared memory: " + lastErrorText()).c_str());
        return 1;
    }
    const uint64_t offset = _wcstoui64(argv[2], nullptr, 10);
    shared = reinterpret_cast<Header*>(memory + offset);
    if (shared->magic != headerMagic || shared->version != headerVersion) {
        shared = nullptr;
        say("the shared memory is not a bridge's (kvxhost and kvxbridge.exe of different builds?)");
        return 1;
    }
    shared->windowsBase = reinterpret_cast<uint64_t>(memory);

    loaded = LoadLibraryW(argv[3]);
    if (loaded == nullptr) {
        failed("cannot load: " + lastErrorText());
        return 1;
    }
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(loaded, "MP_GetFactory")));
    if (get == nullptr) {
        failed("does not export MP_GetFactory");
        return 1;
    }
    program = new BridgeProgram(memory, shared, loaded);
    SetUnhandledExceptionFilter(onUnhandled);
    void* factory = nullptr;
    const int32_t got = get(&factory);
    if (got != gmpi::RESULT_OK || factory == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "MP_GetFactory answered %d%s", static_cast<int>(got),
                      factory == nullptr ? " and no factory" : "");
        failed(text);
        return 1;
    }
    for (int32_t i = 0; i < forwardChannels; ++i) {
        HANDLE thread =
            CreateThread(nullptr, 0, serveForward, reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0, nullptr);
        if (thread == nullptr) {
            failed("cannot start a thread: " + lastErrorText());
            return 1;
        }
        CloseHandle(thread);
    }
    shared->factory = reinterpret_cast<uint64_t>(factory);
    shared->factoryKind = static_cast<uint32_t>(primaryKind(static_cast<gmpi::IMpUnknown*>(factory)));
    shared->state.store(stateReady, std::memory_order_release);
    futex::wake(&shared->state);
    for (;;) {
        futex::wait(&shared->state, stateReady, 1000);
        if (shared->state.load() != stateReady) break;
        if (linuxParentProcess() != program->parentProcess()) TerminateProcess(GetCurrentProcess(), 1);
    }
    return 0;
}
