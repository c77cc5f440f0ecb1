/*
 * Checks that the Tickwen module writes a square wave of +0.5 then -0.5 while its gate input is
 * above zero. Its frequency input counts in steps of 10 Hz, so 0.1 gives 1 Hz and 480 gives 4800
 * Hz. Each test binds the gate, frequency and output pins in a ProcessorHarness and fills the
 * input buffers with constants. It then queues a startup event and streaming events, runs blocks
 * and compares the output buffer sample by sample. Phase counts from 1 at the first gated sample.
 * It wraps to 0 at the period, and the positive half lasts while phase is below half the period.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorHarness.h"

using kvx_test::HostCall;
using kvx_test::ProcessorHarness;

namespace {
// Pin indices, used both to bind buffers and to address streaming events.
constexpr int32_t gate = 0, frequency = 1, output = 2;

}  // namespace

TEST(Tickwen, OneHertzAt48kIsHalfPositiveHalfNegative) {
    ProcessorHarness h("Tickwen", u"Tickwen", {gate, frequency, output}, 256, 48000.0f);
    h.fill(gate, 1.0f);
    // 48000 samples per cycle gives a 24000-sample positive half.
    h.fill(frequency, 0.1f);  // 1 Hz: 48000 samples a cycle
    h.events.startup(0).streaming(0, gate, false).streaming(0, frequency, false);
    std::vector<float> all;
    // 48000/240 + 1 = 201 blocks of 240 give 48240 samples, enough to reach index 47999 where the
    // phase wraps.
    for (int block = 0; block < 48000 / 240 + 1; ++block) {
        h.run(240);
        all.insert(all.end(), h.buffer(output).begin(), h.buffer(output).begin() + 240);
    }
    // Sample n has phase n + 1, so sample 0 has phase 1 and sample 23998 has phase 23999, both in
    // the positive half.
    EXPECT_EQ(all[0], 0.5f);       // first gated sample has phase 1
    EXPECT_EQ(all[23998], 0.5f);   // phase 23999 < 24000
    EXPECT_EQ(all[23999], -0.5f);  // phase 24000
    EXPECT_EQ(all[47998], -0.5f);
    // Sample 47999 has phase 48000, which wraps to 0 and starts the next positive half.
    EXPECT_EQ(all[47999], 0.5f);  // phase wraps to 0
    EXPECT_TRUE(h.guardsIntact());
}

// Every sample of several whole periods, across blocks that do not divide the period:
// sample n (the gate open from sample 0) has phase (n + 1) mod period, and the output is
// +0.5 in the first half of the period and -0.5 in the second.
TEST(Tickwen, EveryPeriodIsHalfPositiveThenHalfNegativeAcrossBlocks) {
    struct Case {
        const char* name;
        float frequencyInput;  // x 10 Hz
        double period;         // samples at 48 kHz
        int32_t blockSize;
    };
    // Periods follow from 48000 / (input x 10): 4800 Hz gives 10, 500 Hz gives 96, 6400 Hz gives
    // 7.5 and 480 Hz gives 100 samples.
    const Case cases[] = {
        {"ten samples in blocks of 64", 480.0f, 10.0, 64},
        {"96 samples in blocks of 17", 50.0f, 96.0, 17},
        {"7.5 samples in blocks of 1", 640.0f, 7.5, 1},
        {"100 samples in blocks of 256", 48.0f, 100.0, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorHarness h("Tickwen", u"Tickwen", {gate, frequency, output}, 256, 48000.0f);
        h.fill(gate, 1.0f);
        h.fill(frequency, c.frequencyInput);
        h.events.startup(0).streaming(0, gate, false).streaming(0, frequency, false);
        // At least three whole periods plus one block, so the loop always ends past the third
        // period. For 7.5 in blocks of 1 that is 22 + 1 = 23 samples.
        const auto samples = static_cast<int32_t>(3.0 * c.period) + c.blockSize;
        for (int32_t start = 0; start < samples; start += c.blockSize) {
            h.run(c.blockSize);
            for (int32_t i = 0; i < c.blockSize; ++i) {
                // fmod keeps a fractional period exact. With period 7.5, sample 3 has phase 4,
                // which is not below 3.75, so -0.5 is expected.
                const double phase = std::fmod(static_cast<double>(start + i + 1), c.period);
                const float expected = phase < c.period / 2 ? 0.5f : -0.5f;
                // The buffer index is block-relative because each run writes from the buffer
                // start, while the message gives the absolute sample.
                ASSERT_EQ(h.buffer(output)[static_cast<size_t>(i)], expected) << "sample " << start + i;
            }
        }
        EXPECT_TRUE(h.guardsIntact());
    }
}

TEST(Tickwen, GateAtZeroOrBelowOutputsSilence) {
    for (float g : {0.0f, -1.0f}) {
        ProcessorHarness h("Tickwen", u"Tickwen", {gate, frequency, output});
        h.fill(gate, g);
        h.fill(frequency, 100.0f);
        // The output is pre-filled with 9, so silence passes only if the module really writes
        // zeros.
        h.fill(output, 9.0f);
        h.events.startup(0).streaming(0, gate, false).streaming(0, frequency, false);
        h.run(64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffer(output)[i], 0.0f) << i;
    }
}

TEST(Tickwen, ZeroOrNegativeFrequencyGivesMinusHalfEverywhere) {
    for (float f : {0.0f, -3.0f}) {
        ProcessorHarness h("Tickwen", u"Tickwen", {gate, frequency, output});
        h.fill(gate, 1.0f);
        h.fill(frequency, f);
        h.events.startup(0).streaming(0, gate, false).streaming(0, frequency, false);
        h.run(64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffer(output)[i], -0.5f) << i;
    }
}

TEST(Tickwen, GateReopeningRestartsWithThePositiveHalf) {
    ProcessorHarness h("Tickwen", u"Tickwen", {gate, frequency, output});
    h.fill(gate, 1.0f);
    h.fill(frequency, 480.0f);  // 4800 Hz: 10 samples a cycle
    // The gate closes for samples 7 and 8 only, which is why the gate is announced as streaming
    // below.
    for (int i = 7; i < 9; ++i) h.buffer(gate)[i] = 0.0f;
    h.events.startup(0).streaming(0, gate, true).streaming(0, frequency, false);
    h.run(20);
    const auto& out = h.buffer(output);
    // Period 10: phases 1 to 4 are positive and 5 to 7 negative. The closed gate gives 0 at
    // samples 7 and 8. Reopening at sample 9 restarts at phase 1, so samples 9 and 10 are
    // positive.
    const float expected[] = {0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.0f, 0.0f, 0.5f, 0.5f};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Tickwen, AnnouncesStreamingAtStartupAndAtEveryChange) {
    ProcessorHarness h("Tickwen", u"Tickwen", {gate, frequency, output});
    h.fill(gate, 1.0f);
    h.fill(frequency, 1.0f);
    h.events.startup(0).streaming(0, gate, false).streaming(0, frequency, false);
    h.run(64);
    // A second streaming event, on the gate in the second block, should bring a third output
    // report.
    h.events.streaming(10, gate, true);
    h.run(64);
    int streamingReports = 0;
    for (const auto& c : h.host.callsOf(HostCall::PIN_STREAMING)) {
        EXPECT_EQ(c.pin, output);
        EXPECT_TRUE(c.streaming);
        ++streamingReports;
    }
    EXPECT_EQ(streamingReports, 3);  // Startup, first change instant, the event at 10
    // A module that keeps producing a wave must never ask the host to sleep.
    EXPECT_TRUE(h.host.callsOf(HostCall::REQUEST_SLEEP).empty());
}

TEST(Tickwen, RunsWithoutBuffersWhenTheHostBoundNone) {
    kvx_test::LoadedLibrary lib("Tickwen");
    kvx_test::RecordingHost host;
    // No bindBuffer call follows, so every pin runs without a buffer.
    auto plugin = lib.createProcessor(u"Tickwen", host.unknown());
    plugin->activate();
    kvx_test::EventList events;
    events.startup(0).streaming(0, gate, true).streaming(3, frequency, true);
    plugin->runBlock(16, events.first());  // must neither crash nor write anywhere
    // The output's streaming state is still reported even though nothing could be written.
    EXPECT_FALSE(host.callsOf(HostCall::PIN_STREAMING).empty());
}
