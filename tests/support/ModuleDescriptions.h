// The module descriptions written beside the built libraries (build/kvx/*.json),
// read so that tests can cover every described module without a list of their own.
#pragma once

#include <string>
#include <vector>

namespace kvx_test {

struct DescribedPin {
    int32_t index;
    std::string name;
    bool output;
    std::string datatype;  // text, midi, bool, audio, float, int
};

struct DescribedModule {
    std::string library;  // file stem, e.g. "Tickwen"
    std::string id;       // UTF-8
    std::u16string id16;
    std::vector<int32_t> kinds;
    std::vector<DescribedPin> processorPins;
    std::vector<DescribedPin> guiPins;

    bool hasKind(int32_t kind) const;
    std::vector<int32_t> processorPinsOf(const std::string& datatype) const;
};

// Every module of every description in KVX_DIR, ordered by library.
std::vector<DescribedModule> describedModules();

}  // namespace kvx_test
