// Which kind of proxy stands for an object asked for by interface identifier, and which
// kinds each side can stand in for: the library's objects on the Linux side, the host's in
// the bridge, strings and bare objects on both.
#pragma once

#include "Guid.h"
#include "Wire.h"

namespace kvxbridge {

// kindCount for an identifier no kind carries.
Kind kindOfInterface(const gmpi::MpGuid& iid) noexcept;

// Whether the objects of a kind live in the library (true) or in the host (false).
constexpr bool libraryKind(Kind kind) noexcept { return kind >= kindFactory && kind <= kindCompletionCallback; }

// Whether a side can make a proxy of an object of another side of this kind.
constexpr bool carried(Side side, Kind kind) noexcept {
    if (kind == kindUnknown || kind == kindString) return true;
    if (kind >= kindCount) return false;
    return side == linuxSide ? libraryKind(kind) : !libraryKind(kind);
}

}  // namespace kvxbridge
