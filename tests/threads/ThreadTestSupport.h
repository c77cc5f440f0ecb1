// Helpers of the threaded modules' tests: generous timeouts (the tests also run under
// ThreadSanitizer on a loaded machine) and checks that a GUI lets go of its host.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "GuiHarness.h"

namespace kvx_test {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Long enough for a late worker on a loaded machine under TSan; only failures wait it out.
constexpr Millis patience{5000};

inline double millisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Pin values sent for one pin, as ints.
inline std::vector<int32_t> intsFor(const RecordingGuiHost& host, int32_t pin) {
    std::vector<int32_t> values;
    for (const auto& c : host.valuesFor(pin)) values.push_back(c.asInt());
    return values;
}

// Waits until at least n values were sent for pin.
inline bool waitForValues(const RecordingGuiHost& host, int32_t pin, size_t n) {
    return host.waitFor(
        [&](const RecordingGuiHost::Calls& calls) {
            size_t seen = 0;
            for (const auto& c : calls) seen += c.kind == GuiHostCall::PIN_VALUE && c.pin == pin;
            return seen >= n;
        },
        patience);
}

// Releases the GUI's last reference and answers how long release took.
inline double timedRelease(gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B>& gui) {
    const auto start = Clock::now();
    EXPECT_EQ(gui.detach()->release(), 0);
    return millisBetween(start, Clock::now());
}

}  // namespace kvx_test
