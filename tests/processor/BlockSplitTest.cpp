// How runBlock splits a block at event times and dispatches each instant's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventList.h"
#include "InterfaceIds.h"
#include "ProbeModule.h"
#include "RecordingHost.h"
#include "RefPtr.h"

using namespace gmpi;
using gmpi_sdk::RefPtr;
using kvx_test::EventList;
using kvx_test::HostCall;
using kvx_test::ProbeModule;
using kvx_test::RecordingHost;
using Log = std::vector<std::string>;

namespace {

// Owns one probe attached to a recording host, with a running (never sleeping) routine.
struct Fixture {
    Fixture() {
        probe->attachHost(host.unknown());
        probe->forceSleep(false);
        probe->bindBuffer(3, in.data());
        probe->bindBuffer(4, out.data());
    }
    ~Fixture() { EXPECT_EQ(probe.detach()->release(), 0); }
    void run(int32_t count, EventList& events) { probe->runBlock(count, events.first()); }

    RecordingHost host;
    RefPtr<ProbeModule> probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
    std::vector<float> in = std::vector<float>(256, 0.0f);
    std::vector<float> out = std::vector<float>(256, 0.0f);
};

struct SplitCase {
    const char* name;
    std::vector<int32_t> times;  // one int event on pin 0 at each time
    int32_t count;
    Log expected;
};

class BlockSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BlockSplit, RunsEndAtEventTimesAndEachInstantIsDispatchedOnce) {
    Fixture f;
    EventList events;
    int32_t v = 1;
    for (int32_t t : GetParam().times) events.value(t, 0, v++);
    f.run(GetParam().count, events);
    EXPECT_EQ(f.probe->log, GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Times, BlockSplit,
    ::testing::Values(
        SplitCase{"NoEvents", {}, 64, {"run 0+64"}},
        SplitCase{"AtStart", {0}, 64, {"handler 0 updated=10", "pinsChanged at 0 updated=10", "run 0+64"}},
        SplitCase{"Middle", {10}, 64, {"run 0+10", "handler 0 updated=10", "pinsChanged at 10 updated=10", "run 10+54"}},
        SplitCase{"SameInstant",
                  {10, 10},
                  64,
                  {"run 0+10", "handler 0 updated=10", "handler 0 updated=10", "pinsChanged at 10 updated=10", "run 10+54"}},
        SplitCase{"LastSample", {63}, 64, {"run 0+63", "handler 0 updated=10", "pinsChanged at 63 updated=10", "run 63+1"}},
        SplitCase{"AtCountIsNotDispatched", {64}, 64, {"run 0+64"}},
        SplitCase{"BeyondCountIsNotDispatched", {1000}, 64, {"run 0+64"}},
        SplitCase{"NegativeHappensAtStart", {-5}, 64, {"handler 0 updated=10", "pinsChanged at 0 updated=10", "run 0+64"}},
        SplitCase{"OutOfOrderHappensNow",
                  {20, 5},
                  64,
                  {"run 0+20", "handler 0 updated=10", "handler 0 updated=10", "pinsChanged at 20 updated=10", "run 20+44"}},
        SplitCase{"ZeroCount", {0}, 0, {}},
        SplitCase{"NegativeCount", {0}, -3, {}}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

TEST(BlockSplitDispatch, TwoPinsAtOneInstantArePreprocessedBeforeAnyHandlerAndClearedAfter) {
    Fixture f;
    EventList events;
    events.value(10, 1, 5).value(10, 0, 7).value(11, 6, 1.5f);
    f.run(64, events);
    // clang-format off
    const Log expected{"run 0+10",        "handler 0 updated=11", "pinsChanged at 10 updated=11",
                       "run 10+1",        "pinsChanged at 11 updated=00", "run 11+53"};
    // clang-format on
    EXPECT_EQ(f.probe->log, expected);
    EXPECT_EQ(f.probe->intIn.getValue(), 7);
    EXPECT_EQ(f.probe->intIn2.getValue(), 5);
    EXPECT_FLOAT_EQ(f.probe->floatIn.getValue(), 1.5f);
}

TEST(BlockSplitDispatch, UnknownPinsAndMidiAloneDoNotCallPinsChanged) {
    Fixture f;
    EventList events;
    events.value(5, 99, 1).value(5, -1, 1).add(6, EVENT_MIDI, 0, "\x90\x3c\x40", 3).add(7, 999, 0);
    f.run(16, events);
    // Pin 0 has a handler of its own, so MIDI there reaches it and not onMidi.
    EXPECT_EQ(f.probe->log, (Log{"run 0+5", "run 5+1", "handler 0 updated=00", "run 6+1", "run 7+9"}));
}

TEST(BlockSplitDispatch, NullEventListRunsTheWholeBlock) {
    Fixture f;
    f.probe->runBlock(32, nullptr);
    EXPECT_EQ(f.probe->log, (Log{"run 0+32"}));
}

TEST(BlockSplitDispatch, StartupMakesEveryOutputAnnounceItselfInPinOrder) {
    Fixture f;
    EventList events;
    events.startup(0);
    f.run(8, events);
    ASSERT_EQ(f.host.calls.size(), 2u);
    EXPECT_EQ(f.host.calls[0].kind, HostCall::PIN_STREAMING);
    EXPECT_EQ(f.host.calls[0].pin, 4);
    EXPECT_TRUE(f.host.calls[0].streaming);
    EXPECT_EQ(f.host.calls[1].kind, HostCall::PIN_VALUE);
    EXPECT_EQ(f.host.calls[1].pin, 5);
    EXPECT_EQ(f.host.calls[1].asInt(), 0);
    EXPECT_EQ(f.probe->log, (Log{"run 0+8"}));  // Startup alone is not a value change
}

TEST(Sleep, StaticOutputRunsOneMoreBlockThenAsksToSleepAtTheBlockEndOnly) {
    RecordingHost host;
    host.blockSize = 16;
    auto probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
    probe->attachHost(host.unknown());
    std::vector<float> in(16), out(16);
    probe->bindBuffer(3, in.data());
    probe->bindBuffer(4, out.data());

    // Automatic sleep, nothing streaming: the output goes static at sample 4 of block 1.
    EventList first;
    first.value(4, 1, 1);
    probe->runBlock(16, first.first());
    // Idle with a zero countdown: the inner sub-block runs out its own length, the last
    // one asks to sleep at once.
    EXPECT_EQ(probe->log, (Log{"run 0+4", "pinsChanged at 4 updated=01"}));
    EXPECT_EQ(host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);

    probe->log.clear();
    host.clear();
    probe->audioOut.changeStreaming(false, 0);
    EXPECT_EQ(probe->countdown(), 16);
    EventList second;
    second.value(8, 1, 2);
    probe->runBlock(16, second.first());  // 8 + 8 samples of countdown, then sleep
    EXPECT_EQ(probe->log, (Log{"run 0+8", "pinsChanged at 8 updated=01", "run 8+8"}));
    EXPECT_EQ(host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
}

TEST(Sleep, CountdownNeverAsksToSleepFromAnInnerSubBlock) {
    RecordingHost host;
    host.blockSize = 4;
    auto probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
    probe->attachHost(host.unknown());
    probe->audioOut.changeStreaming(false, 0);  // countdown 4
    EventList events;
    events.value(6, 1, 1);
    probe->runBlock(16, events.first());
    // First sub-block (6 samples) ends before the block end: it runs 4, then restarts
    // the countdown for its remaining 2 instead of sleeping; the last sub-block sleeps.
    EXPECT_EQ(probe->log, (Log{"run 0+4", "run 4+2", "pinsChanged at 6 updated=01"}));
    EXPECT_EQ(host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
}

// An event on the last sample splits off a one-sample sub-block that ends the host block:
// everything before the event still runs, and the instance asks to sleep once at most.
TEST(Sleep, AnEventOnTheLastSampleRunsTheSubBlockBeforeItAndSleepsOnce) {
    struct Case {
        const char* name;
        bool outputGoesStatic;      // the countdown starts at one block
        std::vector<int32_t> pins;  // an int event on each, at sample 15
        Log expected;
    };
    const Case cases[] = {
        {"Idle", false, {1}, {"run 0+15", "pinsChanged at 15 updated=01"}},
        {"TwoEvents", false, {1, 1}, {"run 0+15", "pinsChanged at 15 updated=01"}},
        {"CountdownEndsWithTheBlock", true, {1}, {"run 0+15", "pinsChanged at 15 updated=01", "run 15+1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.blockSize = 16;
        auto probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
        probe->attachHost(host.unknown());
        if (c.outputGoesStatic) probe->audioOut.changeStreaming(false, 0);
        EventList events;
        int32_t v = 1;
        for (int32_t pin : c.pins) events.value(15, pin, v++);
        probe->runBlock(16, events.first());
        EXPECT_EQ(probe->log, c.expected);
        EXPECT_EQ(host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
    }
}

TEST(Sleep, StreamingInputKeepsTheModuleRoutineCurrentUntilItStops) {
    RecordingHost host;
    host.blockSize = 8;
    auto probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
    probe->attachHost(host.unknown());
    EventList events;
    events.streaming(0, 3, true).streaming(4, 3, false);
    probe->runBlock(8, events.first());
    // After the stop the input raises the countdown to 1: one more sample, then the
    // idle routine keeps counting until the block end and sleeps at the next block.
    EXPECT_EQ(probe->log, (Log{"pinsChanged at 0 updated=00", "run 0+4", "pinsChanged at 4 updated=00", "run 4+1"}));
    EXPECT_EQ(host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
}

TEST(Sleep, ForceSleepFalseKeepsRunningWithNothingStreaming) {
    RecordingHost host;
    auto probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
    probe->attachHost(host.unknown());
    probe->forceSleep(false);
    for (int i = 0; i < 3; ++i) probe->runBlock(8, nullptr);
    EXPECT_EQ(probe->log, (Log{"run 0+8", "run 0+8", "run 0+8"}));
    EXPECT_TRUE(host.callsOf(HostCall::REQUEST_SLEEP).empty());
}

TEST(GuiMessage, ModuleOverridingNeitherFaceAnswersZeroFromBoth) {
    auto probe = RefPtr<ProbeModule>::adopt(new ProbeModule());
    void* p1 = nullptr;
    void* p2 = nullptr;
    probe->queryInterface(MP_IID_PLUGIN, &p1);
    probe->queryInterface(MP_IID_PLUGIN2, &p2);
    EXPECT_EQ(static_cast<IMpPlugin*>(p1)->guiMessage(1, 0, nullptr), 0);
    EXPECT_EQ(static_cast<IMpPlugin2*>(p2)->guiMessage(1, 0, nullptr), 0);
    static_cast<IMpPlugin*>(p1)->release();
    static_cast<IMpPlugin2*>(p2)->release();
    EXPECT_EQ(probe.detach()->release(), 0);
}

}  // namespace
