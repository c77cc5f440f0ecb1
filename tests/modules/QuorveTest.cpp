/*
 * Drives the Quorve processor through its library and records the bools it sends on the pulse pin.
 * Startup sends a false, and the first value on either value input only arms it. Each later value,
 * even a repeat, sends true at its own sample and false lengthMs later at the harness's sample
 * rate, or at that same sample when the length is zero or less. Values on both inputs at one
 * instant give one pulse, a length change alone gives none, and with no events it asks to sleep.
 */
#include <gtest/gtest.h>

#include "ProcessorHarness.h"

using kvx_test::HostCall;
using kvx_test::ProcessorHarness;

namespace {
constexpr int32_t valueA = 0, pulse = 1, lengthMs = 2, valueB = 3;

struct Sent {
    int32_t position;
    bool value;
    bool operator==(const Sent& o) const { return position == o.position && value == o.value; }
};
std::vector<Sent> pulses(const ProcessorHarness& h) {
    std::vector<Sent> out;
    for (const auto& c : h.host.valuesFor(pulse)) out.push_back({c.position, c.asBool()});
    return out;
}
}  // namespace

TEST(Quorve, FirstValueArmsAndLaterValuesPulseForTheSetLength) {
    ProcessorHarness h("Quorve", u"My Quorve", {}, 256, 48000.0f);
    // 1000 ms at 48000 Hz is 48000 samples, so the false is stamped at 48007, past the end of the
    // 64-sample block.
    h.events.startup(0).value(0, lengthMs, int32_t(1000)).value(5, valueA, int32_t(1));
    h.run(64);
    EXPECT_EQ(pulses(h), (std::vector<Sent>{{0, false}}));  // Startup only
    h.host.clear();
    h.events.value(7, valueA, int32_t(1));  // same value still counts
    h.run(64);
    EXPECT_EQ(pulses(h), (std::vector<Sent>{{7, true}, {7 + 48000, false}}));
}

TEST(Quorve, BothInputsAtOneInstantMakeOnePulseAndLengthAloneNothing) {
    ProcessorHarness h("Quorve", u"My Quorve", {}, 256, 44100.0f);
    h.events.value(0, valueB, int32_t(3));
    h.run(64);
    h.events.value(2, lengthMs, int32_t(10)).value(9, valueA, int32_t(4)).value(9, valueB, int32_t(4));
    h.run(64);
    EXPECT_EQ(pulses(h), (std::vector<Sent>{{9, true}, {9 + 440, false}}));  // 44 samples per ms
    h.host.clear();
    h.events.value(3, lengthMs, int32_t(50));
    h.run(64);
    EXPECT_TRUE(pulses(h).empty());
}

TEST(Quorve, ZeroOrNegativeLengthEndsThePulseAtItsOwnSample) {
    for (int32_t length : {0, -100}) {
        ProcessorHarness h("Quorve", u"My Quorve", {}, 256, 48000.0f);
        h.events.value(0, lengthMs, length).value(0, valueA, int32_t(1)).value(4, valueA, int32_t(2));
        h.run(16);
        EXPECT_EQ(pulses(h), (std::vector<Sent>{{4, true}, {4, false}})) << length;
    }
}

TEST(Quorve, SleepsBetweenEvents) {
    ProcessorHarness h("Quorve", u"My Quorve", {});
    h.run(64);
    EXPECT_EQ(h.host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
}
