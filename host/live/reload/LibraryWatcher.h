// LibraryWatcher: tells when a library file has been replaced and has settled. It watches
// the libraries' folders, not the files: a build that writes a temporary file and renames
// it over the library replaces the file's inode, which a watch on the file would lose. A
// library counts as changed when it or its description (the .json beside it) is written,
// created or moved in; it is ready once nothing has touched either for the settling time
// and its size and modification time held still meanwhile, so several writes in a row
// make one change.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kvxhost::live::reload {

class LibraryWatcher {
public:
    // Throws std::runtime_error when the system refuses the watch (naming the folder).
    LibraryWatcher(const std::vector<std::string>& libraries, std::chrono::milliseconds settle);
    ~LibraryWatcher();
    LibraryWatcher(const LibraryWatcher&) = delete;
    LibraryWatcher& operator=(const LibraryWatcher&) = delete;

    // Reads what happened so far; answers the libraries that changed and have settled since,
    // each once a change.
    std::vector<std::string> ready();
    // When the first change of the libraries answered by the last ready() was seen.
    std::chrono::steady_clock::time_point firstSeen(const std::string& library) const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point first, last;
        long long size = -1, mtime = -1;
    };
    void read();
    static void snapshot(const std::string& library, Pending& pending);

    int fd_ = -1;
    std::chrono::milliseconds settle_;
    std::map<int, std::string> folders_;            // by watch descriptor
    std::map<std::string, std::string> libraryOf_;  // library or description path -> library
    std::map<std::string, Pending> pending_;        // by library
    std::map<std::string, std::chrono::steady_clock::time_point> seen_;
};

}  // namespace kvxhost::live::reload
