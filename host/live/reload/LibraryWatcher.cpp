#include "LibraryWatcher.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "Library.h"

namespace kvxhost::live::reload {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's size and modification time as they are now; -1 when it is not there.
void snapshotOf(const std::string& path, long long& size, long long& mtime) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        size = mtime = -1;
        return;
    }
    size = static_cast<long long>(st.st_size);
    mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

void LibraryWatcher::snapshot(const std::string& library, Pending& pending) {
    snapshotOf(library, pending.size, pending.mtime);
}

LibraryWatcher::LibraryWatcher(const std::vector<std::string>& libraries, std::chrono::milliseconds settle)
    : settle_(settle) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot watch the libraries: ") + std::strerror(errno));
    std::map<std::string, int> watched;
    for (const std::string& library : libraries) {
        const std::string folder = folderOf(library);
        if (watched.count(folder) == 0) {
            const int wd = ::inotify_add_watch(fd_, folder.c_str(),
                                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB);
            if (wd < 0) {
                const std::string error = std::strerror(errno);
                ::close(fd_);
                throw std::runtime_error(folder + ": cannot watch the folder for rebuilt libraries: " + error);
            }
            watched[folder] = wd;
            folders_[wd] = folder;
        }
        libraryOf_[folder + "/" + nameOf(library)] = library;
        libraryOf_[folder + "/" + nameOf(descriptionPath(library))] = library;
    }
}

LibraryWatcher::~LibraryWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

void LibraryWatcher::read() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end() || event->len == 0) continue;
            const auto library = libraryOf_.find(folder->second + "/" + event->name);
            if (library == libraryOf_.end()) continue;
            const auto [pending, added] = pending_.try_emplace(library->second);
            if (added) pending->second.first = now;
            pending->second.last = now;
            snapshot(library->second, pending->second);
        }
    }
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
        // and the file must be there (not renamed away and not yet back).
        long long size = 0, mtime = 0;
        snapshotOf(it->first, size, mtime);
        if (size < 0 || size != p.size || mtime != p.mtime) {
            p.size = size;
            p.mtime = mtime;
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
