// The host's objects as the library in the bridge sees them: one proxy class per
// interface a host offers, each slot a call to the object in kvxhost. What a slot is given
// is sent as it is (null pointers, odd sizes and all), and what kvxhost's object answers
// comes back, so the library meets its host's own answers.
//
// A processor's sendPinValue, sendPinStreaming, requestSleep and sendGuiMessage made inside
// runBlock are batched (Peer::batchRoom) and answer RESULT_OK: kvxhost makes them in order,
// on its audio thread, before its runBlock returns, where the host may answer otherwise (a
// malformed call it refuses); the processors of this framework do not look at the answer.
#pragma once

#include "DrawingInterfaces.h"
#include "HostInterfaces.h"
#include "ICompletionCallback.h"
#include "IString.h"
#include "Peer.h"

namespace kvxbridge {

// A proxy of the given kind of a host object, or null for a kind the bridge does not carry.
Proxy* makeHostProxy(Peer& peer, uint64_t address, Kind kind) noexcept;

}  // namespace kvxbridge
