// LibraryCheck: a rebuilt library tried before the live host loads it. The library is
// loaded in a child process (forked, as info does) which creates each module the patch
// uses from it, so that a library that crashes, exits or hangs while loading or creating
// costs the child, not the session. With validate, validate's quick checks run on it too
// (kvxhost validate --strictness 1, a process of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvxhost::live::reload {

struct Creation {
    std::u16string id;  // the module
    int32_t kind = 0;
    std::string what;  // "module \"Tickwen\" kind 0", for messages
};

// Empty when the child loaded the library and created each instance; else why not, in
// words ("crashed with SIGSEGV while creating module ...").
std::string tryInChild(const std::string& library, const std::vector<Creation>& creations,
                       std::chrono::milliseconds limit);

// Empty when `kvxhost validate --strictness 1` passes the library; else its findings.
std::string quickValidate(const std::string& kvxhost, const std::string& library, std::chrono::milliseconds limit);

}  // namespace kvxhost::live::reload
