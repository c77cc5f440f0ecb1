// Opening the files a user names for reading: inputs, patches, renders to compare.
//
// Only a regular file is opened. A FIFO would block the open (or the first read) until
// some other program writes to it, a device may act on being opened, and a folder only
// fails later with a confusing message; each is refused at once instead, before it is
// opened, with a message that says what the path is. Symbolic links are followed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvxhost {

// An open, read-only descriptor of a regular file; closed by the destructor.
class RegularFile {
public:
    // what: the kind of file the caller expects, for messages ("audio file", "patch").
    // Throws std::runtime_error starting with "<path>: ", e.g.
    //   "in.wav: cannot open the audio file: No such file or directory"
    //   "in.wav: expected an audio file, found a FIFO (named pipe)"
    RegularFile(const std::string& path, const std::string& what);
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int descriptor() const { return descriptor_; }
    int64_t size() const { return size_; }  // in bytes, when it was opened
    const std::string& path() const { return path_; }

    // The whole file from the current position. Throws std::runtime_error naming the file,
    // also when it holds more than maxBytes (checked before reading, and again as it is read,
    // in case it grows meanwhile).
    std::vector<uint8_t> readAll(size_t maxBytes = SIZE_MAX);

private:
    std::string path_;
    std::string what_;
    int descriptor_ = -1;
    int64_t size_ = 0;
};

// Writes all `size` bytes to the descriptor, again after an interrupt; false when a write
// fails (errno says why). Allocates nothing, so a child may report with it anywhere.
bool writeAll(int fd, const void* data, size_t size) noexcept;

// The whole of a regular file, refused like RegularFile refuses other paths.
std::vector<uint8_t> readRegularFile(const std::string& path, const std::string& what, size_t maxBytes = SIZE_MAX);

// Throws like RegularFile when path names something other than a regular file; a path
// that names nothing passes (whoever opens it says so). Opens nothing: for files that
// another opens, such as a library the system's loader would wait on if it were a FIFO.
void refuseIfNotRegular(const std::string& path, const std::string& what);

// What a file of this mode is, for messages: "a folder", "a FIFO (named pipe)", ...
const char* kindOfFile(mode_t mode);

}  // namespace kvxhost
