// The module descriptions written beside the built libraries (build/kvx/*.json), read
// with the host's reader so that tests cover every described module without a list of
// their own.
#pragma once

#include <string>
#include <vector>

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

}  // namespace kvx_test
