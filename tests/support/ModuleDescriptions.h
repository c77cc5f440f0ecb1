// The module descriptions written beside the built libraries (build/kvx/*.json), read
// with the host's reader so that tests cover every described module without a list of
// their own.
#pragma once

#include <string>
#include <vector>

#include "EventList.h"
#include "Library.h"

namespace kvx_test {

using DescribedPin = kvxhost::PinDescription;

struct DescribedModule : kvxhost::ModuleDescription {
    std::string library;  // file stem, e.g. "Tickwen"

    bool hasKind(int32_t kind) const;
    std::vector<int32_t> processorPinsOf(gmpi::PinDatatype datatype) const;
};

// Every module of every description in KVX_DIR, ordered by library.
std::vector<DescribedModule> describedModules();
// Those of them that have a processor (kind 0).
std::vector<DescribedModule> describedProcessors();

// Adds events a host could send to this pin at time t of block b, varying with b:
// streaming changes, MIDI notes and a controller, or values. None for an output.
void addEventsFor(EventList& events, const DescribedPin& pin, int32_t t, int b);

}  // namespace kvx_test
