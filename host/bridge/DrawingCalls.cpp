// A drawn GUI's calls on kvxhost's drawing objects.
#include "Peer.h"

namespace kvxbridge {

uint32_t dispatchDrawing(Peer& peer, const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept {
    (void)peer;
    (void)call;
    (void)in;
    (void)out;
    (void)borrows;
    return statusUnsupported;
}

}  // namespace kvxbridge
