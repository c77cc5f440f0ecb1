// The thread a child's processing sweep runs on, as a host's audio thread: the system
// call watch's filter is installed there and nowhere else, and the host's floating-point
// rule is set (FloatEnvironment.h). It lives until the process ends (see AudioThread.cpp). Stacks caught there are put
// in words by the thread that started it: naming a frame may run addr2line, which
// would inherit the filter and die on its first file access.
#pragma once

#include <functional>
#include <string>

#include "RealTimeGuard.h"

namespace kvxhost::validate {

class AudioThread {
public:
    // Runs fn on the audio thread, and waits for it; an exception out of fn comes out of
    // run. Answers why the system call watch was off there, or empty. One caller at a time.
    static std::string run(const std::function<void()>& fn);

    // [any thread] A caught stack in words, made on a thread without the filter.
    static realtime::Violation symbolise(const realtime::RawViolation& raw);
};

}  // namespace kvxhost::validate
