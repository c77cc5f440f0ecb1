#include "LibraryWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Library.h"

namespace kvxhost::live::reload {

namespace {

constexpr uint32_t watchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's size, modification time and kind as they are now; size -1 when it is not there.
void snapshotOf(const std::string& path, long long& size, long long& mtime, bool& regular) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        size = mtime = -1;
        regular = true;
        return;
    }
    size = static_cast<long long>(st.st_size);
    mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    regular = S_ISREG(st.st_mode);
}

// Whether another program has the file open or mapped: a linker still writing it, or a
// build's check loading it. A write lease is granted only on a file nobody else holds
// (fcntl(2)); where leases are not to be had (another owner's file, a file system without
// them) nothing is known, and the file counts as free.
bool heldElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool held = ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 && errno == EAGAIN;
    if (!held) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return held;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

LibraryWatcher::LibraryWatcher(const std::vector<std::string>& libraries, std::chrono::milliseconds settle,
                               std::function<void(const std::string&)> say)
    : settle_(settle), say_(std::move(say)) {
    if (!say_) say_ = [](const std::string&) {};
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot watch the libraries: ") + std::strerror(errno));
    for (const std::string& library : libraries) {
        const std::string folder = folderOf(library);
        const bool watched =
            std::any_of(folders_.begin(), folders_.end(), [&](const auto& entry) { return entry.second == folder; });
        if (!watched && !watch(folder)) {
            const std::string error = std::strerror(errno);
            ::close(fd_);
            throw std::runtime_error(folder + ": cannot watch the folder for rebuilt libraries: " + error);
        }
        libraryOf_[folder + "/" + nameOf(library)] = library;
        libraryOf_[folder + "/" + nameOf(descriptionPath(library))] = library;
    }
}

LibraryWatcher::~LibraryWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

bool LibraryWatcher::watch(const std::string& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), watchedEvents | IN_ONLYDIR);
    if (wd < 0) return false;
    folders_[wd] = folder;
    return true;
}

void LibraryWatcher::changed(const std::string& library, std::chrono::steady_clock::time_point now) {
    const auto [pending, added] = pending_.try_emplace(library);
    if (added) pending->second.first = now;
    pending->second.last = now;
    snapshotOf(library, pending->second.size, pending->second.mtime, pending->second.regular);
}

// The folder watched there is gone from its path (removed, or moved away): what a build puts
// at the path from now on would go unseen, so the watch follows the path, not the folder.
void LibraryWatcher::lost(int wd, const char* how) {
    const auto found = folders_.find(wd);
    if (found == folders_.end()) return;
    const std::string folder = found->second;
    folders_.erase(found);
    ::inotify_rm_watch(fd_, wd);  // a moved folder would go on telling of itself elsewhere
    if (std::find(lost_.begin(), lost_.end(), folder) == lost_.end()) lost_.push_back(folder);
    say_(folder + ": the folder of the watched libraries was " + how +
         "; the session plays on, and takes the libraries again from a folder made at that path");
}

void LibraryWatcher::watchLostAgain(std::chrono::steady_clock::time_point now) {
    for (auto it = lost_.begin(); it != lost_.end();) {
        if (!isFolder(*it) || !watch(*it)) {
            ++it;
            continue;
        }
        say_(*it + ": the folder is back; its libraries are watched again");
        for (const auto& [path, library] : libraryOf_)
            if (folderOf(path) == *it && path == folderOf(library) + "/" + nameOf(library)) changed(library, now);
        it = lost_.erase(it);
    }
}

void LibraryWatcher::read() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto now = std::chrono::steady_clock::now();
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_DELETE_SELF) != 0) lost(event->wd, "removed");
            if ((event->mask & IN_MOVE_SELF) != 0) lost(event->wd, "moved away");
            if ((event->mask & IN_IGNORED) != 0) lost(event->wd, "removed");
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end() || event->len == 0) continue;
            const auto library = libraryOf_.find(folder->second + "/" + event->name);
            if (library == libraryOf_.end()) continue;
            changed(library->second, now);
        }
    }
    if (!lost_.empty()) watchLostAgain(std::chrono::steady_clock::now());
}

std::vector<std::string> LibraryWatcher::ready() {
    read();
    std::vector<std::string> settled;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& p = it->second;
        if (now - p.last < settle_) {
            ++it;
            continue;
        }
        // Still for the settling time by the events; the file's size and time must agree
        // (a writer that has not closed it yet may write again without an event we saw),
        // and the file must be there (not renamed away and not yet back) and not empty (a
        // linker's file before it is written). What is not a regular file is the reloader's
        // to refuse.
        long long size = 0, mtime = 0;
        bool regular = true;
        snapshotOf(it->first, size, mtime, regular);
        if (size < 0 || size != p.size || mtime != p.mtime || regular != p.regular || (regular && size == 0)) {
            p.size = size;
            p.mtime = mtime;
            p.regular = regular;
            p.last = now;
            ++it;
            continue;
        }
        if (regular && heldElsewhere(it->first)) {
            if (!p.toldHeld && now - p.first >= std::chrono::seconds(2))
                say_(it->first + ": waiting for the program that has it open (a build still writing or checking it)");
            p.toldHeld = p.toldHeld || now - p.first >= std::chrono::seconds(2);
            p.last = now;
            ++it;
            continue;
        }
        settled.push_back(it->first);
        seen_[it->first] = p.first;
        it = pending_.erase(it);
    }
    return settled;
}

std::chrono::steady_clock::time_point LibraryWatcher::firstSeen(const std::string& library) const {
    const auto found = seen_.find(library);
    return found != seen_.end() ? found->second : std::chrono::steady_clock::time_point{};
}

}  // namespace kvxhost::live::reload
