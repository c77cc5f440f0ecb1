// kvxhost fuzz --compare-live: the same patch played three ways must come out the same. Each
// execution is a patch drawn from a seed (ComparePlan), played by `kvxhost run`, by `kvxhost
// live` on the dummy clock at speed 0 (which plays in lockstep with its user-interface turns)
// capturing what it plays and recording the session, and by `kvxhost run` again from that
// recording. Their audio must agree sample for sample (as bits), their event logs and
// control tracks line for line, their snapshots byte for byte. Each play is a child process
// of its own, so a module that crashes or hangs fails its execution, not the comparison.
//
// A difference is a finding about the host or the module: the execution's patch and the
// files it reads are kept in a folder of their own, with the commands that play it each way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ComparePlan.h"

namespace kvxhost::fuzz {

struct CompareSettings {
    std::vector<CompareTarget> targets;
    std::vector<std::string> leftOut;  // modules not drawn, each with its reason
    uint64_t seed = 0;
    int64_t executions = 0;  // 0: as many as `seconds` holds
    double seconds = 30;
    int jobs = 1;
    std::string folder = ".";  // where a differing execution is kept
    double timeoutSeconds = 60;
    std::optional<uint64_t> reproduce;  // one execution of this seed, kept
};

// Prints what it compared and each difference; answers the command's exit status: 0 when
// every execution agreed, 1 when any differed or could not be played.
int compareLive(const CompareSettings& settings);

}  // namespace kvxhost::fuzz
