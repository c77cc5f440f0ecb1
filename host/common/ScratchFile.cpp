/*
 * Reserves a unique temporary path under TMPDIR, else /tmp, by creating the file with mkostemp,
 * then registers it with the process guard; the destructor removes it.
 */
#include "ScratchFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kvxhost {

ScratchFile::ScratchFile(const std::string& prefix, const char* what) {
    const char* dir = std::getenv("TMPDIR");
    const std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + prefix + "-" + what + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const guard::InterruptsHeld held;  // until the file is in the guard's care
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + pattern);
    // Only the name is kept: the empty file stays on disk so the name cannot be taken again.
    close(fd);
    path_ = buffer.data();
    guarded_ = guard::Guarded::temporaryFile(path_);
}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

}  // namespace kvxhost
