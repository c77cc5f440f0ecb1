// The fuzzer's child side, started by the parent as `kvxhost fuzz --child ...`: one
// process per module, so that a crash or a hang is that module's failure and is told by
// how the process ended. It writes what it does to the result file as it goes, a line
// at a time, fields split by tabs (escaped as the validator's):
//   DRAWS  0|1                  the module's GUI draws (the plans put it on a panel)
//   EXEC   n  seed              execution n starts, from this seed
//   COVER  pins  of  gestures  of   what the executions so far touched (about once a second)
//   FAIL   kind  message        an execution failed without ending the process
//   DONE   executions  seconds  the time was up and every execution passed
//   PASS                        (--check-patch) the patch ran clean
#pragma once

#include <cstdint>
#include <string>

namespace kvxhost::fuzz {

struct ChildSettings {
    std::string library;
    std::string moduleId;
    uint64_t moduleSeed = 0;
    double seconds = 1;
    std::string resultPath;
    std::string scratchPatch;  // where each execution's patch is written, without its timeline
    std::string checkPatch;    // run this patch once instead of fuzzing
    bool wild = false;         // with checkPatch: NaN or infinite output is allowed
};

int runChild(const ChildSettings& settings);

}  // namespace kvxhost::fuzz
