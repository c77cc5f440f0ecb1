#include "ChildFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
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
