// The host's drawing objects as a drawn GUI in the bridge sees them.
#include "HostProxies.h"

namespace kvxbridge {

Proxy* makeDrawingProxy(Peer& peer, uint64_t address, Kind kind) noexcept {
    (void)peer;
    (void)address;
    (void)kind;
    return nullptr;
}

}  // namespace kvxbridge
