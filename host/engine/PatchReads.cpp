#include "PatchReads.h"

#include "Library.h"

namespace kvxhost::engine {

void readsOfPatch(media::Destinations& destinations, const Patch& patch, const std::string& patchFile) {
    destinations.reads(patchFile, "the patch");
    for (const auto& entry : patch.descriptions) {
        destinations.reads(entry.first, "a library of the patch");
        destinations.reads(descriptionPath(entry.first), "the description of a library of the patch");
    }
    for (const std::string& file : patch.inputFiles) destinations.reads(file, "an input file of the patch");
    if (patch.panel)
        for (const std::string& skins : patch.panel->skins)
            destinations.readsFolder(skins, "a skin folder of the patch");
}

}  // namespace kvxhost::engine
