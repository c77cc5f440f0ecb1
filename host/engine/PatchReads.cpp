/*
 * Reports every path a patch makes a command read to a Destinations, each with a label, and lists
 * the distinct library files its instances load.
 */
#include "PatchReads.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "Library.h"

namespace kvxhost::engine {

void readsOfPatch(media::Destinations& destinations, const Patch& patch, const std::string& patchFile) {
    destinations.reads(patchFile, "the patch");
    for (const auto& entry : patch.descriptions) {
        destinations.reads(entry.first, "a library of the patch");
        // Each library is reported twice: its own file and the description file that
        // descriptionPath derives from it.
        destinations.reads(descriptionPath(entry.first), "the description of a library of the patch");
    }
    for (const std::string& file : patch.inputFiles) destinations.reads(file, "an input file of the patch");
    if (patch.panel)
        for (const std::string& skins : patch.panel->skins)
            destinations.readsFolder(skins, "a skin folder of the patch");
}

std::vector<std::string> libraryFiles(const Patch& patch) {
    std::vector<std::string> files;
    for (const Instance& instance : patch.instances) {
        char real[PATH_MAX];
        // A path realpath cannot resolve is kept as written; the linear find keeps first-seen
        // order and drops repeats.
        const std::string file =
            ::realpath(instance.libraryPath.c_str(), real) != nullptr ? std::string(real) : instance.libraryPath;
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    return files;
}

}  // namespace kvxhost::engine
