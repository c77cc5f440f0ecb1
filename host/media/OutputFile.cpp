#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kvxhost::media {

namespace {

std::runtime_error systemError(const std::string& path, const std::string& what, int error) {
    return std::runtime_error(path + ": " + what + ": " + std::strerror(error));
}

// The umask without changing it: umask(2) can only be read by setting it, which would
// race with files other threads create meanwhile.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

// Makes renames in the file's folder durable; a folder that refuses fsync still has them.
void syncFolder(const std::string& path) {
    const int folderDescriptor = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
}

// Copies a regular file into a new file of its own, byte for byte. Answers errno, or 0.
int copyInto(const std::string& from, int out) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return errno;
    struct stat status {};
    int error = ::fstat(in, &status) != 0 ? errno : (S_ISREG(status.st_mode) ? 0 : EINVAL);
    char buffer[65536];
    while (error == 0) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t n = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno != EINTR) error = errno;
            if (n > 0) done += n;
        }
    }
    ::close(in);
    return error;
}

// A second name for the file at `path`, so that it can come back after being replaced:
// a hard link, or a copy where the file system has none. Empty when there is no file.
// The name is made afresh: whatever is there already (it never should be) is neither
// written nor, later, removed.
std::string keepOld(const std::string& path, const std::string& backup) {
    struct stat status {};
    // Only a file is replaced: the rename that should replace anything else fails anyway.
    if (::lstat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
        return std::string();
    if (::link(path.c_str(), backup.c_str()) == 0) return backup;
    const int linkError = errno;
    const std::string why = "cannot keep the file it replaces until every output is in place";
    if (linkError == EEXIST) throw systemError(path, why + " ('" + backup + "' is taken)", linkError);
    const int out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int error = errno;
        throw systemError(path, why, error);
    }
    int error = copyInto(path, out);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(backup.c_str());
        throw systemError(path, why, linkError);
    }
    ::chmod(backup.c_str(), status.st_mode & 07777);
    return backup;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    const auto slash = path_.rfind('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        throw std::runtime_error("'" + path_ + "': expected a file name, not a folder");
    }
    std::string pattern = (slash == std::string::npos ? "" : path_.substr(0, slash + 1)) + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const guard::InterruptsHeld held;  // until the file is in the guard's care
    descriptor_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
        const int error = errno;
        throw systemError(path_, "cannot create a file in folder '" + folderOf(path_) + "'", error);
    }
    temporary_ = buffer.data();
    guarded_ = guard::Guarded::temporaryFile(temporary_);
}

OutputFile::~OutputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(temporary_.c_str());
    guarded_.release();
}

void OutputFile::keepOnExit(const std::string& note) {
    if (committed_ || descriptor_ < 0) return;
    ::fchmod(descriptor_, static_cast<mode_t>(0666 & ~currentUmask()));
    guard::Guarded kept = guard::Guarded::keepOnExit(temporary_, path_, note);
    guarded_ = std::move(kept);
}

void OutputFile::commit() {
    if (committed_) return;
    finish();
    place();
}

void OutputFile::finish() {
    if (committed_) return;
    if (writeFailed_) throw std::runtime_error(path_ + ": cannot write the file: an earlier attempt failed");
    if (descriptor_ >= 0) {
        const mode_t mode = static_cast<mode_t>(0666 & ~currentUmask());
        // Writers have closed their streams, so errors the kernel held back (a full disk
        // on delayed allocation, an I/O error) surface here or in close().
        int error = 0;
        if (::fchmod(descriptor_, mode) != 0 || ::fsync(descriptor_) != 0) error = errno;
        if (::close(descriptor_) != 0 && error == 0) error = errno;
        descriptor_ = -1;
        writeFailed_ = error != 0;
        if (error != 0) throw systemError(path_, "cannot write the file", error);
    }
}

void OutputFile::place() {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        throw systemError(path_, "cannot put the file in place (from '" + temporary_ + "')", error);
    }
    committed_ = true;
    guarded_.release();
    syncFolder(path_);
}

void OutputFile::commitTogether(const std::vector<OutputFile*>& files) {
    for (OutputFile* file : files) file->finish();
    // What each placed file replaced: a second name of the old file (a hard link, or a
    // copy where the file system has none), or nothing when the destination was new.
    struct Placed {
        OutputFile* file;
        std::string backup;
        guard::Guarded undoOnExit;
    };
    std::vector<Placed> placed;
    placed.reserve(files.size());
    const auto undo = [&placed] {
        for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
            if (p->backup.empty()) {
                ::unlink(p->file->path_.c_str());
            } else {
                std::rename(p->backup.c_str(), p->file->path_.c_str());
            }
            p->undoOnExit.release();
        }
    };
    for (OutputFile* file : files) {
        if (file->committed_) continue;
        try {
            Placed p{file, keepOld(file->path_, file->temporary_ + ".old"), {}};
            p.undoOnExit = p.backup.empty() ? guard::Guarded::restoreOnExit(file->path_, "")
                                            : guard::Guarded::restoreOnExit(p.backup, file->path_);
            try {
                file->place();
            } catch (...) {
                if (!p.backup.empty()) ::unlink(p.backup.c_str());
                p.undoOnExit.release();
                throw;
            }
            placed.push_back(std::move(p));
        } catch (...) {
            undo();
            for (Placed& p : placed) {  // their data is gone: never again
                p.file->committed_ = false;
                p.file->writeFailed_ = true;
            }
            throw;
        }
    }
    for (Placed& p : placed) {
        p.undoOnExit.release();
        if (!p.backup.empty()) ::unlink(p.backup.c_str());
    }
}

}  // namespace kvxhost::media
