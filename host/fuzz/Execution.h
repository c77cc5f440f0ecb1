// One fuzz execution in this process: the plan's patch loaded and run through the engine
// exactly as `kvxhost run` runs it, so that a patch written for a failure replays it.
// A crash or a hang ends the process (the parent tells those); what is found here is a
// failure that returns: an allocation, lock or sleep inside a processor's runBlock (the
// real-time watch, where the build has it), NaN or infinite audio out of a tame plan (the
// rule the validator and `kvxhost run` apply to output from finite input), or an
// instance the engine could not create or run.
#pragma once

#include <string>

#include "FuzzPlan.h"
#include "Library.h"

namespace kvxhost::fuzz {

struct Verdict {
    std::string kind;  // empty: passed; "real-time watch", "NaN or infinite output", "could not run"
    std::string message;
    bool failed() const { return !kind.empty(); }
};

// Runs the plan from memory: its patch without the timeline (settings, module, inputs,
// outputs) written to skeletonFile, a scratch file of the caller's, and read as `run` reads
// a patch; its timeline given to the engine as the reader would make it (addTimeline).
// removeOnceRead: the file is removed as soon as the patch is read, before the module runs,
// so that a module that ends this process leaves no scratch file behind whoever handles the
// crash (a sanitizer's handler runs none of the host's). The path must then not be written
// again: make a new scratch file for the next plan.
Verdict runPlan(const Plan& plan, const std::string& skeletonFile, bool removeOnceRead = false);
// Runs a patch file; wild: NaN or infinite output is allowed.
Verdict runPatchFile(const std::string& patchFile, bool wild);

// Does the module's kind-2 GUI draw (answer IMpGraphics4)? Loads the library for the
// question and unloads it again, so that each execution starts from a fresh load.
bool guiDraws(const std::string& library, const ModuleDescription& module);

}  // namespace kvxhost::fuzz
