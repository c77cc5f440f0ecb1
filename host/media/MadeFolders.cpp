/*
 * make() creates each missing prefix of a path and records and guards the ones it created. The
 * destructor removes them in reverse, deepest first; rmdir fails on a non-empty folder, so those
 * stay. keep() forgets both lists.
 */
#include "MadeFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvxhost::media {

MadeFolders::~MadeFolders() {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) ::rmdir(folder->c_str());
}

void MadeFolders::make(const std::string& folder) {
    // "a/b/c" yields "a", "a/b", "a/b/c"; for an absolute path the empty first prefix is skipped.
    for (size_t start = 0; start <= folder.size();) {
        const size_t slash = std::min(folder.find('/', start), folder.size());
        const std::string partial = folder.substr(0, slash);
        start = slash + 1;
        if (partial.empty()) continue;
        const guard::InterruptsHeld held;  // until the folder is in the guard's care
        if (::mkdir(partial.c_str(), 0777) == 0) {
            made_.push_back(partial);
            guarded_.push_back(guard::Guarded::emptyFolder(partial));
        } else if (errno != EEXIST) {
            const int error = errno;
            throw std::runtime_error(partial + ": cannot create the output folder: " + std::strerror(error));
        }
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw std::runtime_error(folder + ": expected an output folder, found a file of that name");
}

void MadeFolders::keep() {
    // With made_ empty, the destructor removes nothing.
    guarded_.clear();
    made_.clear();
}

}  // namespace kvxhost::media
