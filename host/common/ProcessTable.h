// The system's processes as /proc lists them, read without allocating or locking, so that a
// signal handler may walk them too (the process guard does, to end children it has not
// registered yet). Linux only.
#pragma once

#include <sys/types.h>

namespace kvxhost {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;   // process group
    char state = '?';  // 'R', 'S', 'Z' (ended, not yet reaped), ...
};

// Calls visit for each process that can be read. Async-signal-safe: open, getdents64, read
// and close into fixed buffers. Answers false when /proc cannot be read.
bool forEachProcess(void (*visit)(const ProcessEntry& entry, void* context), void* context) noexcept;

}  // namespace kvxhost
