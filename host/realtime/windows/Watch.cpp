// The real-time watch on Windows, for the tests run under wine. Nothing is interposed by
// symbol here: the calls counted are those the test loader routes in (RoutedCalls.h), the
// heap calls of each loaded library. No stacks are taken.
#include "RealTimeGuard.h"
#include "RoutedCalls.h"

namespace kvxhost::realtime {
namespace {

thread_local bool armed = false;
thread_local int64_t violations = 0;
thread_local const char* firstFunction = nullptr;

}  // namespace

void noteRoutedCall(const char* function) noexcept {
    if (!armed) return;
    if (violations++ == 0) firstFunction = function;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool available() { return false; }
#else
bool available() { return true; }
#endif

void warmUp() {}

void arm() {
    violations = 0;
    firstFunction = nullptr;
    armed = true;
}

void disarm() { armed = false; }

int64_t violationCount() { return violations; }

Pause::Pause() : wasArmed_(armed) { armed = false; }
Pause::~Pause() { armed = wasArmed_; }

Violation lastViolation() {
    const Pause pause;
    Violation v;
    v.count = violations;
    if (violations != 0) v.function = firstFunction != nullptr ? firstFunction : "?";
    return v;
}

}  // namespace kvxhost::realtime
