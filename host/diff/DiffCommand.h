#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost diff A B [--tolerance-db DB]: compares two audio files sample by sample.
// Returns the process exit status: 0 when the RMS of the difference is at or below the
// tolerance and the files have the same shape, 1 when they differ beyond it or in channel
// count, sample rate or length, 2 on a usage or file error.
int runDiff(const std::vector<std::string>& args);

}  // namespace kvxhost
