// kvxhost's calls on a drawn GUI's graphics face.
#include "IMpGraphics.h"
#include "Peer.h"

namespace kvxbridge {

uint32_t dispatchGraphics(Peer& peer, gmpi_gui_api::IMpGraphics4* graphics, const Frame& call, Reader& in, Writer& out,
                          Borrows& borrows) noexcept {
    (void)peer;
    (void)graphics;
    (void)call;
    (void)in;
    (void)out;
    (void)borrows;
    return statusUnsupported;
}

}  // namespace kvxbridge
