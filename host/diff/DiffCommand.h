#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost diff A B [options]: compares two audio files sample by sample, streaming them,
// or two PNG images (ImageDiff.h); one command line describes both.
// Returns the process exit status: 0 when the RMS of the difference over the whole files,
// the peak difference and the RMS over the worst window are each at or below their
// tolerance and the files have the same shape, 1 when they differ beyond one or in
// channel count, sample rate or length, 2 on a usage or file error.
int runDiff(const std::vector<std::string>& args);

}  // namespace kvxhost
