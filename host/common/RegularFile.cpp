/*
 * Opens and reads files that must be regular files, turning each refusal or system failure into a
 * runtime_error that names the path. The constructor checks the path with stat, opens it without
 * blocking, checks the opened descriptor again, then restores blocking reads and records the size;
 * readAll then reads to end of file within a byte limit. readRegularFile chains the two,
 * refuseIfNotRegular only checks, and writeAll loops over partial writes.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Text.h"

namespace kvxhost {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& what, mode_t mode) {
    // The article follows the first letter: a what of "patch" gives "expected a patch", one of
    // "instrument" gives "expected an instrument".
    const bool vowel = !what.empty() && std::strchr("aeiou", what[0]) != nullptr;
    throw std::runtime_error(path + ": expected " + (vowel ? "an " : "a ") + what + ", found " + kindOfFile(mode));
}

[[noreturn]] void systemError(const std::string& path, const std::string& doing, int error) {
    throw std::runtime_error(path + ": " + doing + ": " + std::strerror(error));
}

}  // namespace

const char* kindOfFile(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "something other than a regular file";
}

RegularFile::RegularFile(const std::string& path, const std::string& what) : path_(path), what_(what) {
    // Looked at before opening: opening a FIFO waits for a writer, and opening a device
    // can do something (rewind a tape, claim a port).
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // errno is saved before the message strings are built, since building them may change it.
        const int error = errno;
        systemError(path, "cannot open the " + what, error);
    }
    if (!S_ISREG(status.st_mode)) refuse(path, what, status.st_mode);
    // O_NONBLOCK in case the path was swapped for a FIFO since; checked again below.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor_ < 0) {
        const int error = errno;
        systemError(path, "cannot open the " + what, error);
    }
    const bool opened = ::fstat(descriptor_, &status) == 0;
    // errno is taken right after fstat, before close can change it, and used only when fstat
    // failed.
    const int error = errno;
    if (!opened || !S_ISREG(status.st_mode)) {
        ::close(descriptor_);
        descriptor_ = -1;
        if (!opened) systemError(path, "cannot open the " + what, error);
        refuse(path, what, status.st_mode);
    }
    const int flags = ::fcntl(descriptor_, F_GETFL);
    // Reads block again from here on; if F_GETFL fails the descriptor stays non-blocking.
    if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<int64_t>(status.st_size);
}

RegularFile::~RegularFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), what_(std::move(other.what_)), descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_) {}

std::vector<uint8_t> RegularFile::readAll(size_t maxBytes) {
    const auto tooLarge = [&](size_t bytes) {
        return std::runtime_error(path_ + ": " + sizeText(bytes) + ", larger than the " + sizeText(maxBytes) + " " +
                                  (what_.empty() ? std::string("file") : "a " + what_) + " may hold");
    };
    // The recorded size refuses an oversized file before anything is read; it may be out of date,
    // so the loop checks again.
    if (size_ > 0 && static_cast<uint64_t>(size_) > maxBytes) throw tooLarge(static_cast<size_t>(size_));
    std::vector<uint8_t> bytes;
    if (size_ > 0) bytes.reserve(static_cast<size_t>(size_));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
        const int error = errno;
        // A read cut short by a signal is simply tried again.
        if (got < 0 && error == EINTR) continue;
        if (got < 0) systemError(path_, "cannot read the " + what_, error);
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked after each chunk, so a file that grew since fstat, or reported size 0, is
        // refused once it passes maxBytes: with maxBytes 1000, a file grown to 1200 bytes throws
        // after the read that passes 1000.
        if (bytes.size() > maxBytes) throw tooLarge(bytes.size());
    }
    return bytes;
}

std::vector<uint8_t> readRegularFile(const std::string& path, const std::string& what, size_t maxBytes) {
    return RegularFile(path, what).readAll(maxBytes);
}

void refuseIfNotRegular(const std::string& path, const std::string& what) {
    struct stat status {};
    // A path that stat cannot reach passes; only an existing file of another kind is refused, so
    // an output yet to be made is allowed.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) refuse(path, what, status.st_mode);
}

bool writeAll(int fd, const void* data, size_t size) noexcept {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        // Interrupted writes are retried; a write of 0 bytes ends the loop as a failure rather
        // than spinning.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kvxhost
