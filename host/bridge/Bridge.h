// Bridge: a Windows library (a PE32+ DLL) loaded for kvxhost by a bridge program
// (kvxbridge.exe) under wine, one bridge process per library. Library uses it in place of
// the system's loader: what it hands out is a proxy of the library's factory, and every
// object that comes from it is a proxy too (LibraryProxies.h), so the engine and every
// command drive the DLL through the same interfaces as a Linux library.
//
// Threads. Each kvxhost thread that calls into the library gets a forward channel of its
// own, served by a thread of the bridge's own; a call the library makes back is served on
// the calling kvxhost thread, while it waits. Calls the library's own threads make (a
// GUI's worker sending pin values) come on reverse channels, each served by a kvxhost
// thread of the Bridge's, as they would come on the worker's thread in one process.
//
// Ends. The destructor unloads the library in the bridge and waits for the bridge to end.
// A bridge that ends meanwhile (the library crashed it, called exit, or it was killed)
// ends kvxhost's process too, as the library would have in process: with a message naming
// the library and, for a crash, the Windows exception code and where (the function, when
// the library carries symbols), through the hook kvxhost sets (by default: exit status 1).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "IMpUnknown.h"
#include "Peer.h"

namespace kvxbridge {

class Bridge final : public Peer {
public:
    // Starts the bridge and loads the library. Throws std::runtime_error naming the library
    // and what failed (no wine, no bridge program, LoadLibraryW's reason, no MP_GetFactory).
    explicit Bridge(const std::string& libraryPath);
    ~Bridge() override;

    // MP_GetFactory's object, with one reference for the caller.
    gmpi::IMpUnknown* takeFactory() noexcept;
    pid_t process() const noexcept { return pid_; }

    // What kvxhost does with a bridge's child process (the command's guard) and when a
    // bridge ends under it (message: what happened, in words). The fatal hook must not
    // return; without one, the message goes to standard error and the process exits with 1.
    using ChildHook = void (*)(pid_t pid, bool started);
    using FatalHook = void (*)(const std::string& message);
    static void setHooks(ChildHook child, FatalHook fatal);

    // Where kvxbridge.exe is: $KVX_BRIDGE, else beside the running program or in its
    // ../lib/kvx, else where this build put it.
    static std::string programPath();

    uint32_t dispatch(const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept override;

protected:
    int32_t acquireChannel() noexcept override;
    void releaseChannel(int32_t) noexcept override {}
    void otherSideSilent() noexcept override;
    int32_t waitMs() const noexcept override { return 100; }
    Proxy* makeProxy(uint64_t address, Kind kind) noexcept override;

private:
    [[noreturn]] void ended() noexcept;
    bool running() noexcept;
    std::string endText(int status);

    std::string path_;
    uint64_t headerOffset_ = 0;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::vector<std::thread> listeners_;
};

}  // namespace kvxbridge
