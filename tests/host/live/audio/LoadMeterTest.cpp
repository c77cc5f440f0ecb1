/*
 * Tests the load meter that the audio side feeds with per-period callback and period durations and
 * with per-module times, and that a reader empties with read(). Each read returns the totals
 * gathered since the previous read and starts them afresh, except the xrun count, which keeps
 * growing across reads. Periods come in either directly through addPeriod or by timing a callback
 * between beginPeriod and finishPeriod, where the period's duration is its frame count over its
 * sample rate. The last test runs a writer thread against a reading thread and checks that the
 * sums over all reads equal what was written.
 */
#include "LoadMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "AudioPeriod.h"

namespace {

using kvxhost::live::audio::AudioPeriod;
using kvxhost::live::audio::LoadMeter;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(LoadMeter, ReportsMeanAndWorstSinceTheLastRead) {
    // Zero modules, so only the period totals are exercised.
    LoadMeter meter(0);
    meter.addPeriod(microseconds(1000), microseconds(4000));  // 0.25
    meter.addPeriod(microseconds(3000), microseconds(4000));  // 0.75
    meter.addPeriod(microseconds(2000), microseconds(8000));  // 0.25
    auto reading = meter.read();
    EXPECT_EQ(reading.periods, 3);
    EXPECT_EQ(reading.callbackTime, microseconds(6000));
    EXPECT_EQ(reading.periodTime, microseconds(16000));
    // 6000 / 16000 = 0.375, where the mean of the three ratios would be (0.25 + 0.75 + 0.25) / 3 ≈
    // 0.4167; the worst is the largest single ratio, 3000 / 4000.
    EXPECT_DOUBLE_EQ(reading.meanLoad(), 6.0 / 16.0);  // time over time, not a mean of ratios
    EXPECT_DOUBLE_EQ(reading.worstLoad, 0.75);

    // The next read starts afresh: a lower worst is not hidden by the old one.
    meter.addPeriod(microseconds(400), microseconds(4000));
    reading = meter.read();
    EXPECT_EQ(reading.periods, 1);
    // 400 / 4000 = 0.1, below the earlier 0.75, so the worst was reset by the previous read.
    EXPECT_DOUBLE_EQ(reading.worstLoad, 0.1);
    // Nothing since: zeros, not a division by zero.
    reading = meter.read();
    EXPECT_EQ(reading.periods, 0);
    EXPECT_EQ(reading.meanLoad(), 0.0);
    EXPECT_EQ(reading.worstLoad, 0.0);
}

TEST(LoadMeter, SharesTheCallbackTimeAmongModulesByIndex) {
    // Three modules, so 0, 1 and 2 are the valid indexes.
    LoadMeter meter(3);
    meter.addModuleTime(0, microseconds(100));
    meter.addModuleTime(2, microseconds(300));
    meter.addModuleTime(2, microseconds(100));
    meter.addModuleTime(3, microseconds(999));   // out of range: ignored
    meter.addModuleTime(-1, microseconds(999));  // likewise
    meter.addPeriod(microseconds(1000), microseconds(5000));
    const auto reading = meter.read();
    ASSERT_EQ(reading.moduleTime.size(), 3u);
    // A share is module time over the callback time of the read: 100 / 1000 = 0.1 for module 0,
    // and for module 2 its two additions summed, 400 / 1000 = 0.4.
    EXPECT_DOUBLE_EQ(reading.moduleShare(0), 0.1);
    EXPECT_DOUBLE_EQ(reading.moduleShare(1), 0.0);
    EXPECT_DOUBLE_EQ(reading.moduleShare(2), 0.4);
    // An index past the end reads as 0 rather than failing.
    EXPECT_EQ(reading.moduleShare(3), 0.0);
    // The read above also reset the module totals.
    EXPECT_EQ(meter.read().moduleTime[2], nanoseconds(0));
}

TEST(LoadMeter, KeepsCountingXrunsAcrossReads) {
    LoadMeter meter(0);
    meter.addXruns(2);
    EXPECT_EQ(meter.read().xruns, 2);
    meter.addXruns(1);
    // 2 + 1 = 3: the count carries over reads instead of restarting.
    EXPECT_EQ(meter.read().xruns, 3);
}

TEST(LoadMeter, TimesACallbackAgainstThePeriodsDuration) {
    LoadMeter meter(0);
    AudioPeriod period;
    // 480 frames at 48000 Hz last 480 / 48000 s = 10 ms.
    period.frameCount = 480;
    period.sampleRate = 48000;
    meter.beginPeriod();
    meter.finishPeriod(period);
    const auto reading = meter.read();
    EXPECT_EQ(reading.periods, 1);
    EXPECT_EQ(reading.periodTime, std::chrono::milliseconds(10));
    // The callback time is real elapsed time between beginPeriod and finishPeriod, so only its
    // bounds are checked.
    EXPECT_GE(reading.callbackTime.count(), 0);
    EXPECT_LT(reading.callbackTime, std::chrono::milliseconds(10));
}

// A period the driver gave no rate (or no frames) has no duration: it is counted with its
// time, and the figures stay figures (no division by zero, no load from it).
TEST(LoadMeter, CountsAPeriodWithoutARateAndRaisesNoLoadFromIt) {
    struct Case {
        const char* what;
        int32_t frames, rate;
    };
    // A rate of zero, a negative rate and zero frames all give no duration to the timed period.
    const Case cases[] = {{"a rate of 0", 256, 0}, {"a negative rate", 256, -48000}, {"no frames", 0, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadMeter meter(0);
        AudioPeriod period;
        period.frameCount = c.frames;
        period.sampleRate = c.rate;
        // The direct period gives the only load, 100 / 1000 = 0.1; the timed one adds at least 200
        // µs of callback time but no period time, hence 300 µs or more below.
        meter.addPeriod(microseconds(100), microseconds(1000));
        meter.beginPeriod();
        std::this_thread::sleep_for(microseconds(200));
        meter.finishPeriod(period);
        const auto reading = meter.read();
        EXPECT_EQ(reading.periods, 2);
        EXPECT_EQ(reading.periodTime, microseconds(1000));
        EXPECT_GE(reading.callbackTime, microseconds(300));
        EXPECT_DOUBLE_EQ(reading.worstLoad, 0.1);
        EXPECT_TRUE(std::isfinite(reading.meanLoad()));
    }
}

TEST(LoadMeter, RefusesANegativeModuleCount) { EXPECT_THROW(LoadMeter(-1), std::invalid_argument); }

// The audio thread keeps adding while the user-interface thread keeps reading: over all
// reads, every period and every nanosecond is counted once.
TEST(LoadMeter, LosesNothingBetweenAWriterAndAReader) {
    // Periods alternate between modules 0 and 1, each with 3 ns of module time and a callback of
    // 10 to 16 ns over 100 ns.
    constexpr int64_t periods = 100000;
    LoadMeter meter(2);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int64_t i = 0; i < periods; ++i) {
            meter.addModuleTime(static_cast<int32_t>(i % 2), nanoseconds(3));
            meter.addPeriod(nanoseconds(10 + i % 7), nanoseconds(100));
        }
        done = true;
    });
    int64_t seenPeriods = 0, callback = 0, duration = 0, modules = 0;
    double worst = 0;
    const auto gather = [&] {
        const auto reading = meter.read();
        seenPeriods += reading.periods;
        callback += reading.callbackTime.count();
        duration += reading.periodTime.count();
        modules += reading.moduleTime[0].count() + reading.moduleTime[1].count();
        worst = std::max(worst, reading.worstLoad);
    };
    while (!done) gather();
    audio.join();
    gather();
    int64_t expectedCallback = 0;
    for (int64_t i = 0; i < periods; ++i) expectedCallback += 10 + i % 7;
    EXPECT_EQ(seenPeriods, periods);
    EXPECT_EQ(callback, expectedCallback);
    EXPECT_EQ(duration, periods * 100);
    EXPECT_EQ(modules, periods * 3);
    // The worst ratio is 16 / 100 = 0.16, reached whenever i % 7 is 6.
    EXPECT_DOUBLE_EQ(worst, 0.16);
}

}  // namespace
