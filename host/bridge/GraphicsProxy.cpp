// A drawn GUI's graphics face as kvxhost sees it.
#include "Peer.h"

namespace kvxbridge {

Proxy* makeGraphicsProxy(Peer& peer, uint64_t address, Kind kind) noexcept {
    (void)peer;
    (void)address;
    (void)kind;
    return nullptr;
}

}  // namespace kvxbridge
