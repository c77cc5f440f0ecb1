// What a command that runs checks in child processes (validate, fuzz) shares: starting the
// child, the temporary files it writes its results into, the tab-separated lines of those
// results, and command lines printed for the user to run again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ProcessGuard.h"

namespace kvxhost::validate {

// A temporary file of the run: removed when done with, or by the process guard when the run
// is interrupted. Named "<prefix>-<what>-XXXXXX" in TMPDIR (else /tmp). Throws
// std::runtime_error when none can be made.
class ScratchFile {
public:
    ScratchFile(const std::string& prefix, const char* what);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    guard::Guarded guarded_;
};

// This program started again with `args` (its own name first), its standard output and
// error going into the file at `output`. The child is in the guard's care from the moment it
// exists: killed and reaped if the run is interrupted, until `guarded` is released. Throws
// std::runtime_error when no process can be made.
struct SelfChild {
    pid_t pid = -1;
    guard::Guarded guarded;
};
SelfChild startSelf(std::vector<std::string> args, const std::string& output);

// One line of a result file, its fields unescaped.
std::vector<std::string> splitTabs(const std::string& line);

// A word as a POSIX shell reads it back: as it is when nothing in it is special, else quoted.
std::string shellQuote(const std::string& text);

}  // namespace kvxhost::validate
