// What a patch makes a command read, told to the Destinations of its outputs, so that no
// output of a command that plays the patch goes over any of it.
#pragma once

#include <string>
#include <vector>

#include "Destinations.h"
#include "Patch.h"

namespace kvxhost::engine {

// The patch file, its libraries and their descriptions, its input files and every file of
// its skin folders.
void readsOfPatch(media::Destinations& destinations, const Patch& patch, const std::string& patchFile);

// The library files the patch loads, each once by its real path, in the order of the
// patch's instances: what a command says it loaded.
std::vector<std::string> libraryFiles(const Patch& patch);

}  // namespace kvxhost::engine
