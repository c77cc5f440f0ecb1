// A Windows library's objects as kvxhost sees them: one proxy class per interface a
// library implements, each slot a call to the object in the bridge, its arguments sent as
// given and its out-arguments written back as the library wrote them.
//
// A processor's audio buffers are not copied when they lie in the shared memory (the
// library works on them in place); a buffer bound from elsewhere gets a shadow there, the
// block's samples copied in before runBlock and out after it. The block's events go to
// the bridge in the runBlock call itself, and the host calls the processor made inside
// come back with its reply, made here before runBlock returns: one hand-off each way.
#pragma once

#include "Peer.h"

namespace kvxbridge {

// A proxy of the given kind of a library object, or null for a kind kvxhost does not carry.
Proxy* makeLibraryProxy(Peer& peer, uint64_t address, Kind kind) noexcept;

// The host calls a runBlock batched, made on the objects they were made on, in order.
void replayProcessorCalls(const uint8_t* from, const uint8_t* to) noexcept;

}  // namespace kvxbridge
