// ReloadTrial: the child side of trying a rebuilt library before a live session takes it.
// The session starts kvxhost again (exec, never a bare fork of its many threads) as
//
//   kvxhost live --reload-trial LIBRARY RATE BLOCK BLOCKS LIMIT_MS [ID KIND]...
//
// and the child goes through what the session will do with each module the patch makes
// from the library, in the session's order: create, attachHost, bind the buffers of the
// audio pins the copy's description names, activate, and BLOCKS runBlocks of BLOCK frames at
// RATE Hz (the first with the startup event); for a GUI create, attachHost and initialize.
// The blocks run on a thread of their own with LIMIT_MS to return, so that a processor
// whose runBlock never returns is named, not waited for.
//
// It tells each step on its standard output before taking it, so that whatever ends the
// child (a crash, a hang its parent gives up on) is blamed on the step it was in:
//   > a step in words           "> creating module "Tickwen" kind 0"
//   !why                        the library failed a step (the child then ends)
//   =                           every step passed
#pragma once

#include <string>
#include <vector>

namespace kvxhost::live::reload {

// The option that makes `kvxhost live` a trial child.
constexpr const char* reloadTrialOption = "--reload-trial";
// How the child's lines of steps begin.
constexpr const char* stepMark = "> ";

// args: what follows `kvxhost live`, the option first. Answers the exit status (0 also
// when the library failed a step: the lines say so; 2 for arguments it cannot read).
int runReloadTrial(const std::vector<std::string>& args);

}  // namespace kvxhost::live::reload
