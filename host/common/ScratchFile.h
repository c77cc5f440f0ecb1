// A temporary file of a command: removed when done with, or by the process guard when the
// command is interrupted (after the child processes that might write it again are ended).
// Named "<prefix>-<what>-XXXXXX" in TMPDIR (else /tmp).
#pragma once

#include <string>

#include "ProcessGuard.h"

namespace kvxhost {

class ScratchFile {
public:
    // Throws std::runtime_error when none can be made.
    ScratchFile(const std::string& prefix, const char* what);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    guard::Guarded guarded_;
};

}  // namespace kvxhost
