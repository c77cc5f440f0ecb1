#include "ChildFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Child.h"

namespace kvxhost::validate {

ScratchFile::ScratchFile(const std::string& prefix, const char* what) {
    const char* dir = std::getenv("TMPDIR");
    const std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + prefix + "-" + what + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const guard::InterruptsHeld held;  // until the file is in the guard's care
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + pattern);
    close(fd);
    path_ = buffer.data();
    guarded_ = guard::Guarded::temporaryFile(path_);
}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

SelfChild startSelf(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    guard::InterruptsHeld held;  // until the child is in the guard's care
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start a child process: ") + strerror(errno));
    if (pid == 0) {
        held.release();
        const int fd = ::open(output.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    SelfChild child{pid, guard::Guarded::childProcess(pid)};
    held.release();
    return child;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(unescapeField(line.substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string shellQuote(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+=:,", c) != nullptr)) plain = false;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace kvxhost::validate
