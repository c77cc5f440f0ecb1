// One watch over the calls the validator makes into a processor as a host's audio thread
// makes them (activate, runBlock, guiMessage, bindBuffer between blocks): around each call
// the real-time watch (allocation, locks, sleeps) and the system call watch are armed
// together, the floating-point control word is set to the host's rule (flush-to-zero and
// denormals-are-zero, FloatEnvironment.h) and checked after it, and the call is traced.
// What a call broke is folded into the tallies given, one finding for each kind of call and
// fault with the stack of its first occurrence; a control word the call left changed is
// set back, so that the next call runs under the host's rule again.
//
// The host object's callbacks pause both watches (Hosts.cpp): what the host does inside
// a call is not the library's.
#pragma once

#include <cstdint>
#include <string>

#include "FloatEnvironment.h"
#include "Tally.h"
#include "Trace.h"

namespace kvxhost::validate {

// Where findings go; null: not wanted.
struct AudioCallFindings {
    Tally* realTime = nullptr;
    Tally* syscalls = nullptr;
    Tally* floatControl = nullptr;
};

class AudioCallWatch {
public:
    explicit AudioCallWatch(const AudioCallFindings& findings) : findings_(findings) {}

    // Runs call() watched; where() says where it was, made only when there is a finding.
    template <class Call, class Where>
    void watch(const char* name, Call&& call, Where&& where) {
        {
            const trace::Call traced(name);
            arm();
            call();
            disarm();
        }
        if (broke()) report(name, where());
    }

    // Calls watched so far: a check that watched none judged nothing.
    int64_t calls() const { return calls_; }

private:
    void arm() noexcept;
    void disarm() noexcept;
    bool broke() const;
    bool changedControl() const;
    void report(const char* name, const std::string& where);

    AudioCallFindings findings_;
    uint32_t before_ = 0, after_ = 0;
    int64_t calls_ = 0;
};

}  // namespace kvxhost::validate
