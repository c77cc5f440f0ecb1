// The bridge program's side of the bridge: it serves kvxhost's calls on the library's
// objects, each forward channel on a thread of its own (so the library sees the calls of
// one kvxhost thread on one thread of its own), and carries the calls the library makes on
// the host's objects back, on the channel of the call being served or, from a thread the
// library started, on a reverse channel taken for that one call.
#pragma once

#include <windows.h>

#include "Peer.h"

namespace kvxbridge {

class BridgeProgram final : public Peer {
public:
    BridgeProgram(uint8_t* memory, Header* header, HMODULE library) noexcept;

    // The library's objects: kvxhost's calls on them.
    uint32_t dispatch(const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept override;
    int64_t parentProcess() const noexcept { return parent_; }

protected:
    int32_t acquireChannel() noexcept override;
    void releaseChannel(int32_t channel) noexcept override;
    void otherSideSilent() noexcept override;
    int32_t waitMs() const noexcept override { return 1000; }
    void beforeServing(int32_t channel) noexcept override;
    Proxy* makeProxy(uint64_t address, Kind kind) noexcept override;

private:
    HMODULE library_;
    int64_t parent_;
};

// Where a Linux address of the shared memory is in the bridge, given as an offset.
inline float* sharedFloats(Peer& peer, uint64_t offset) noexcept {
    return offset == UINT64_MAX ? nullptr : reinterpret_cast<float*>(peer.memory() + offset);
}

int64_t linuxParentProcess() noexcept;
// Gives the calling thread a Linux scheduling policy and priority; false when refused.
bool setLinuxScheduling(int32_t policy, int32_t priority) noexcept;

// The face a library object's own pointer is (kindUnknown when none a proxy presents).
Kind primaryKind(gmpi::IMpUnknown* object) noexcept;

}  // namespace kvxbridge
