/*
 * Lists processes by walking /proc with the raw getdents64 call into a stack buffer and, for each
 * entry whose name is a positive number, reading that process's stat file for its state, parent
 * and process group, all without allocating. forEachProcess drives the walk and hands each entry
 * to the caller's visit function, readEntry builds the stat path and parses one file, and
 * parseNumber moves a cursor over the decimal digits in both.
 */
#include "ProcessTable.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace kvxhost {

namespace {

// getdents64's record; the C library's readdir allocates, so it is read by hand.
struct DirectoryRecord {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Advances p past an optional '-' and the digits after it, and fails without writing out when no
// digit follows, so "-" or "x" fail; "123 4" leaves p at the space with out set to 123.
bool parseNumber(const char*& p, const char* end, long& out) {
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p >= end || *p < '0' || *p > '9') return false;
    long n = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
    out = negative ? -n : n;
    return true;
}

// "pid (name) state parent group ...": the name may hold spaces and parentheses, so the
// fields are read after its last ')'.
bool readEntry(pid_t pid, ProcessEntry& entry) {
    // The path is built by hand: the pid's digits are taken lowest first, then copied in reverse,
    // so pid 4071 gives "/proc/4071/stat".
    char path[32] = "/proc/";
    int at = 6;
    char digits[16];
    int n = 0;
    for (long v = pid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) path[at++] = digits[--n];
    for (const char* s = "/stat"; *s != '\0'; ++s) path[at++] = *s;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) return false;
    const char* end = text + got;
    const char* close = nullptr;
    for (const char* p = text; p < end; ++p)
        if (*p == ')') close = p;
    // The fields sit after the last ')': the state is at close + 2 and the parent starts at close
    // + 4, so at least ") S " must have been read.
    if (close == nullptr || close + 4 >= end) return false;
    const char* p = close + 2;
    entry.pid = pid;
    entry.state = *p;
    p += 2;
    long parent = 0, group = 0;
    if (!parseNumber(p, end, parent) || p >= end || *p != ' ') return false;
    ++p;
    if (!parseNumber(p, end, group)) return false;
    entry.parent = static_cast<pid_t>(parent);
    entry.group = static_cast<pid_t>(group);
    return true;
}

}  // namespace

bool forEachProcess(void (*visit)(const ProcessEntry& entry, void* context), void* context) noexcept {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    alignas(8) char buffer[8192];
    for (;;) {
        // The call fills the buffer with as many whole records as fit and returns their total
        // bytes; 0 at the end of the directory and a negative error both end the walk.
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long offset = 0; offset < got;) {
            const auto* record = reinterpret_cast<const DirectoryRecord*>(buffer + offset);
            offset += record->length;
            long pid = 0;
            const char* name = record->name;
            const char* nameEnd = name;
            while (*nameEnd != '\0') ++nameEnd;
            // Only a name that parses wholly as a number above 0 names a process, so ".", ".." and
            // "self" are skipped.
            if (!parseNumber(name, nameEnd, pid) || name != nameEnd || pid <= 0) continue;
            ProcessEntry entry;
            if (readEntry(static_cast<pid_t>(pid), entry)) visit(entry, context);
        }
    }
    ::close(dir);
    return true;
}

}  // namespace kvxhost
