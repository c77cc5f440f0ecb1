// LibraryWatcher: tells when a library file has been replaced and has settled. It watches
// the libraries' folders, not the files: a build that writes a temporary file and renames
// it over the library replaces the file's inode, which a watch on the file would lose. A
// library counts as changed when it or its description (the .json beside it) is written,
// created or moved in; it is ready once nothing has touched either for the settling time
// and its size and modification time held still meanwhile, so several writes in a row
// make one change. A file another program has open or mapped (a linker still writing it,
// a build's check loading it) is not ready until it lets go. An empty file is not ready (a linker empties the file
// before it writes it); anything but a regular file is ready at once, for the reloader to refuse unread.
//
// A watched folder that is removed, or moved away and replaced, is said so, and watched
// again as soon as a folder is back at its path: the libraries in it then count as changed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvxhost::live::reload {

class LibraryWatcher {
public:
    // Throws std::runtime_error when the system refuses the watch (naming the folder).
    // say: what happened to a watched folder, in words.
    LibraryWatcher(const std::vector<std::string>& libraries, std::chrono::milliseconds settle,
                   std::function<void(const std::string&)> say = {});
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
        bool regular = true;
        bool toldHeld = false;  // said that another program holds it
    };
    void read();
    void changed(const std::string& library, std::chrono::steady_clock::time_point now);
    bool watch(const std::string& folder);
    void lost(int wd, const char* how);
    void watchLostAgain(std::chrono::steady_clock::time_point now);

    int fd_ = -1;
    std::chrono::milliseconds settle_;
    std::function<void(const std::string&)> say_;
    std::map<int, std::string> folders_;            // by watch descriptor
    std::vector<std::string> lost_;                 // folders gone from their path, to watch again
    std::map<std::string, std::string> libraryOf_;  // library or description path -> library
    std::map<std::string, Pending> pending_;        // by library
    std::map<std::string, std::chrono::steady_clock::time_point> seen_;
};

}  // namespace kvxhost::live::reload
