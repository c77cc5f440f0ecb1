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
    descriptor_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
        const int error = errno;
        throw systemError(path_, "cannot create a file in folder '" + folderOf(path_) + "'", error);
    }
    temporary_ = buffer.data();
}

OutputFile::~OutputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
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
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        throw systemError(path_, "cannot put the file in place (from '" + temporary_ + "')", error);
    }
    committed_ = true;
    // Make the rename itself durable; a folder that refuses fsync still has the file.
    const int folderDescriptor = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
}

}  // namespace kvxhost::media
