// LibraryCheck: a rebuilt library tried before the live host loads it. The trial runs in
// a child process that kvxhost starts by exec of itself (`kvxhost live --reload-trial`,
// see ReloadTrial), never by forking the session's many threads; it goes through every
// step the session will take with each module the patch makes from the library (create,
// attachHost, activate, a few runBlocks on a thread with a time limit; a GUI's attachHost
// and initialize), so that a library that crashes, exits or hangs in any of them costs the
// child, not the session. With validate, validate's quick checks run on it too (kvxhost
// validate --strictness 1, a process of its own).
//
// The children's standard output and error come back here: nothing they print reaches the
// session's own, and what they say is said once, by the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvxhost::live::reload {

struct Creation {
    std::string id;  // the module, UTF-8
    int32_t kind = 0;
};

// How the trial plays the library: the session's own clock.
struct TrialClock {
    int32_t sampleRate = 48000;
    int32_t blockSize = 64;
    int32_t blocks = 8;
};

// A child process started by exec, its output read until it ends or `limit` passes; then
// it is killed (with any process it started).
struct ChildRun {
    std::vector<std::string> lines;  // its standard output and error, interleaved as written
    int status = 0;                  // as waitpid gives it
    bool hung = false;
    std::string cannotStart;  // why no child could be started, else empty
};
ChildRun runChild(const std::vector<std::string>& args, std::chrono::milliseconds limit);

// Empty when the child took the library through every step; else why not, in words
// ("crashed with SIGSEGV while activating module ...").
std::string tryInChild(const std::string& kvxhost, const std::string& library, const std::vector<Creation>& creations,
                       const TrialClock& clock, std::chrono::milliseconds limit);

// Empty when `kvxhost validate --strictness 1` passes the library; else its findings.
std::string quickValidate(const std::string& kvxhost, const std::string& library, std::chrono::milliseconds limit);

}  // namespace kvxhost::live::reload
