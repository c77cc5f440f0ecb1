// What a patch makes a command read, told to the Destinations of its outputs, so that no
// output of a command that plays the patch goes over any of it.
#pragma once

#include <string>

#include "Destinations.h"
#include "Patch.h"

namespace kvxhost::engine {

// The patch file, its libraries and their descriptions, its input files and every file of
// its skin folders.
void readsOfPatch(media::Destinations& destinations, const Patch& patch, const std::string& patchFile);

}  // namespace kvxhost::engine
