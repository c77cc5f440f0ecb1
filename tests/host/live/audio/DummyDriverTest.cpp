#include "DummyDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "PeriodLog.h"
#include "RealTimeGuard.h"

namespace {

using namespace kvxhost::live::audio;
using kvx_test::PeriodLog;
using kvx_test::signalAt;
using Clock = std::chrono::steady_clock;
namespace realtime = kvxhost::realtime;

AudioDriverConfig stereo(int32_t periodFrames = 256) {
    AudioDriverConfig config;
    config.audioInputs = {"in"};
    config.audioOutputs = {"out_l", "out_r"};
    config.midiInputs = {"keys", "pads"};
    config.periodFrames = periodFrames;
    return config;
}

std::vector<DriverEventKind> kindsOf(const std::vector<DriverEvent>& events) {
    std::vector<DriverEventKind> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    return kinds;
}

// One second of audio at speed 10 takes a tenth of a second, in whole periods, each due on
// the wall clock no earlier than its frames say, with frame times that follow each other.
TEST(DummyDriver, RunsASecondOfAudioInATenthAtSpeedTen) {
    DummyClock clock;
    clock.speed = 10;
    clock.frameLimit = 48000;
    DummyDriver driver(clock);
    driver.open(stereo());
    EXPECT_EQ(driver.sampleRate(), 48000);
    EXPECT_EQ(driver.periodFrames(), 256);
    auto log = std::make_shared<PeriodLog>(300);
    const auto started = Clock::now();
    driver.start(log);
    ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(5)));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    driver.stop();

    ASSERT_EQ(log->count(), 188);  // 187.5 periods, the last one whole
    EXPECT_EQ(driver.framesRun(), 188 * 256);
    EXPECT_GE(seconds, 0.099);
    EXPECT_LT(seconds, 0.3) << "far slower than asked";
    for (size_t k = 0; k < 188; ++k) {
        SCOPED_TRACE("period " + std::to_string(k));
        const auto& period = log->at(k);
        EXPECT_EQ(period.frameCount, 256);
        EXPECT_EQ(period.sampleRate, 48000);
        EXPECT_EQ(period.frameTime, static_cast<int64_t>(k) * 256);
        EXPECT_TRUE(period.inputsSilent);
        EXPECT_TRUE(period.outputsSilentOnEntry);
        const double due = static_cast<double>(k) * 256 / 480000.0;
        EXPECT_GE(std::chrono::duration<double>(period.wall - log->at(0).wall).count(), due - 0.0005);
    }
    // A busy machine may wake the clock more than a 0.5 ms period late (an xrun): allowed.
    EXPECT_EQ(kindsOf(driver.pollEvents()).back(), DriverEventKind::finished);
}

// At speed 0 the clock does not wait: ten minutes of audio go by in a moment.
TEST(DummyDriver, RunsTenMinutesOfAudioAsFastAsItGoes) {
    DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = 10 * 60 * 48000;
    DummyDriver driver(clock);
    driver.open(stereo());
    struct Counter final : AudioCallback {
        int64_t periods = 0, gaps = 0, next = 0;
        void process(const AudioPeriod& period) noexcept override {
            gaps += period.frameTime != next;
            next = period.frameTime + period.frameCount;
            ++periods;
        }
    };
    auto counter = std::make_shared<Counter>();
    const auto started = Clock::now();
    driver.start(counter);
    ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(60)));
    driver.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(counter->periods, 112500);
    EXPECT_EQ(counter->gaps, 0);
    EXPECT_LT(seconds, 30.0);
    RecordProperty("seconds_for_ten_minutes", std::to_string(seconds));
}

TEST(DummyDriver, KeepsWhatTheCallbackWroteToEachOutput) {
    DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = 2048;
    clock.recordFrames = 1000;
    DummyDriver driver(clock);
    driver.open(stereo());
    auto log = std::make_shared<PeriodLog>(16);
    driver.start(log);
    ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(5)));
    driver.stop();
    for (int32_t output = 0; output < 2; ++output) {
        const auto kept = driver.recorded(output);
        ASSERT_EQ(kept.size(), 1000u);
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(kept[i], signalAt(output, static_cast<int64_t>(i))) << "output " << output << " frame " << i;
    }
    EXPECT_TRUE(driver.recorded(2).empty());
    EXPECT_TRUE(driver.recorded(-1).empty());
}

struct Injection {
    int32_t port;
    int64_t atFrame;
    uint8_t note;
};
struct Arrival {
    int64_t period;
    int32_t offset, port;
    uint8_t note;
};

void expectArrivals(const std::vector<Injection>& injections, int32_t capacity, const std::vector<Arrival>& expected) {
    DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = 256 * 24;
    DummyDriver driver(clock);
    auto config = stereo();
    config.midiEventCapacity = capacity;
    driver.open(config);
    for (const auto& injection : injections) {
        const uint8_t bytes[3] = {0x90, injection.note, 100};
        ASSERT_TRUE(driver.tryInjectMidi(injection.port, bytes, 3, injection.atFrame));
    }
    auto log = std::make_shared<PeriodLog>(24);
    driver.start(log);
    ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(5)));
    driver.stop();
    std::vector<Arrival> arrived;
    for (size_t k = 0; k < static_cast<size_t>(log->count()); ++k)
        for (int32_t m = 0; m < log->at(k).midiCount; ++m) {
            const auto& midi = log->at(k).midi[m];
            EXPECT_EQ(midi.size, 3);
            EXPECT_EQ(midi.bytes[0], 0x90);
            arrived.push_back({static_cast<int64_t>(k), midi.offset, midi.port, midi.bytes[1]});
        }
    ASSERT_EQ(arrived.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(arrived[i].period, expected[i].period);
        EXPECT_EQ(arrived[i].offset, expected[i].offset);
        EXPECT_EQ(arrived[i].port, expected[i].port);
        EXPECT_EQ(arrived[i].note, expected[i].note);
    }
}

TEST(DummyDriver, DeliversInjectedMidiAtItsFrame) {
    // A message at a frame lands in its period at its offset; one without a frame (-1) in
    // the next period, never before one queued ahead of it; the last frame of a period
    // stays in that period.
    expectArrivals({{0, 0, 60}, {1, 10, 61}, {0, 10, 62}, {0, 255, 63}, {0, 300, 64}, {1, -1, 65}, {0, 5000, 66}}, 16,
                   {{0, 0, 0, 60},
                    {0, 10, 1, 61},
                    {0, 10, 0, 62},
                    {0, 255, 0, 63},
                    {1, 44, 0, 64},
                    {1, 44, 1, 65},
                    {19, 136, 0, 66}});
}

TEST(DummyDriver, HoldsMidiBeyondAPeriodsRoomForTheNextPeriod) {
    expectArrivals({{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}}, 2,
                   {{0, 0, 0, 1}, {0, 0, 0, 2}, {1, 0, 0, 3}, {1, 0, 0, 4}, {2, 0, 0, 5}});
}

TEST(DummyDriver, RefusesMidiItCannotDeliver) {
    DummyDriver driver(DummyClock{0, 0, 0, 2});
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_FALSE(driver.tryInjectMidi(0, note, 3)) << "not open: no MIDI inputs yet";
    driver.open(stereo());
    const uint8_t longMessage[33] = {0xf0};
    EXPECT_FALSE(driver.tryInjectMidi(-1, note, 3));
    EXPECT_FALSE(driver.tryInjectMidi(2, note, 3));
    EXPECT_FALSE(driver.tryInjectMidi(0, nullptr, 3));
    EXPECT_FALSE(driver.tryInjectMidi(0, note, 0));
    EXPECT_FALSE(driver.tryInjectMidi(0, longMessage, 33));
    EXPECT_TRUE(driver.tryInjectMidi(0, longMessage, 32));
    EXPECT_TRUE(driver.tryInjectMidi(1, note, 3));
    EXPECT_FALSE(driver.tryInjectMidi(1, note, 3)) << "the queue holds two";
}

// Another thread plays notes into a running clock: each arrives once, in order.
TEST(DummyDriver, TakesMidiFromAnotherThreadWhileRunning) {
    constexpr int32_t notes = 2000;
    DummyClock clock;
    clock.speed = 0;
    clock.midiQueueCapacity = 64;
    DummyDriver driver(clock);
    driver.open(stereo(64));
    struct Listener final : AudioCallback {
        std::atomic<int32_t> received{0};
        int32_t wrong = 0;
        void process(const AudioPeriod& period) noexcept override {
            int32_t next = received.load(std::memory_order_relaxed);
            for (int32_t m = 0; m < period.midiCount; ++m, ++next)
                wrong += period.midi[m].bytes[1] != next % 128 || period.midi[m].bytes[2] != next / 128 ||
                         period.midi[m].port != next % 2;
            received.store(next, std::memory_order_release);
        }
    };
    auto listener = std::make_shared<Listener>();
    driver.start(listener);
    std::thread player([&] {
        for (int32_t i = 0; i < notes;) {
            const uint8_t bytes[3] = {0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128)};
            if (driver.tryInjectMidi(i % 2, bytes, 3))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    player.join();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (listener->received.load(std::memory_order_acquire) < notes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    driver.stop();
    EXPECT_EQ(listener->received.load(), notes);
    EXPECT_EQ(listener->wrong, 0);
}

// Real time, because lateness is what is tested: a callback that takes far longer than its
// period makes the clock report an xrun and carry on from the present, not rush through the
// periods it missed.
TEST(DummyDriver, ReportsAnXrunWhenACallbackOverrunsItsPeriod) {
    DummyClock clock;
    clock.frameLimit = 256 * 12;
    DummyDriver driver(clock);
    driver.open(stereo());  // 5.3 ms periods
    struct Slow final : PeriodLog {
        Slow() : PeriodLog(16) {}
        void onPeriod(int64_t index) noexcept override {
            if (index == 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };
    auto slow = std::make_shared<Slow>();
    driver.start(slow);
    ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(5)));
    driver.stop();
    const auto events = driver.pollEvents();
    ASSERT_EQ(kindsOf(events), (std::vector<DriverEventKind>{DriverEventKind::xrun, DriverEventKind::finished}));
    EXPECT_GE(events[0].value, 1);
    // Paced, four periods take 21 ms; rushed, next to nothing. Half of it leaves room for a
    // machine that wakes the thread late for period 4 (20.5 ms once, under ASan on 2 cores).
    const double gap = std::chrono::duration<double>(slow->at(8).wall - slow->at(4).wall).count();
    EXPECT_GE(gap, 4 * 256 / 48000.0 / 2);
}

// The driver keeps its callback alive from start to stop, so an owner that lets go of it
// first (declarations in the wrong order) cannot leave the clock calling a dead object;
// stop, or the driver's end while it runs, lets go of it once no period is inside it.
TEST(DummyDriver, KeepsTheCallbackAliveUntilItStops) {
    DummyClock clock;
    clock.speed = 0;
    for (bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "driver destroyed while running" : "stopped");
        std::weak_ptr<PeriodLog> kept;
        {
            DummyDriver driver(clock);
            driver.open(stereo());
            {
                auto log = std::make_shared<PeriodLog>(0);
                kept = log;
                driver.start(std::move(log));
            }
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (driver.framesRun() < 256 * 100 && Clock::now() < deadline) std::this_thread::yield();
            EXPECT_GE(driver.framesRun(), 256 * 100);
            EXPECT_FALSE(kept.expired()) << "the driver let go of a callback it still calls";
            if (!destroyed) {
                driver.stop();
                EXPECT_TRUE(kept.expired()) << "stop kept the callback";
            }
        }
        EXPECT_TRUE(kept.expired());
    }
}

// A period far longer than any time-out would allow: stop waits for it however long it
// takes, says that it waits, and returns only once the callback is done.
TEST(DummyDriver, StopWaitsForAPeriodThatDoesNotEndAndSaysSo) {
    DummyClock clock;
    clock.speed = 0;
    DummyDriver driver(clock);
    std::vector<std::string> said;  // only stop's thread tells
    auto config = stereo();
    config.say = [&said](const std::string& message) { said.push_back(message); };
    driver.open(config);
    struct Lingering final : PeriodLog {
        Lingering() : PeriodLog(0) {}
        void onPeriod(int64_t index) noexcept override {
            if (index != 3) return;
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            done = true;
        }
        std::atomic<bool> inside{false}, done{false};
    };
    auto lingering = std::make_shared<Lingering>();
    driver.start(lingering);
    while (!lingering->inside) std::this_thread::yield();
    driver.stop();
    EXPECT_TRUE(lingering->done) << "stop returned while the callback was running";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("still waiting after 2 s for the dummy clock's period to leave the host's callback", 0), 0u)
        << said[0];
}

TEST(DummyDriver, StartsStopsAndClosesInAnyOrder) {
    for (double speed : {-1.0, 0.0001, std::nan("")}) {
        DummyClock clock;
        clock.speed = speed;
        EXPECT_THROW(DummyDriver{clock}, AudioDriverError) << speed;
    }
    DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = 512;
    DummyDriver driver(clock);
    auto log = std::make_shared<PeriodLog>(8);
    driver.stop();
    driver.close();
    EXPECT_THROW(driver.start(log), AudioDriverError);
    driver.open(stereo());
    EXPECT_THROW(driver.start(nullptr), AudioDriverError);
    EXPECT_THROW(driver.open(stereo()), AudioDriverError);
    AudioDriverConfig bad = stereo();
    bad.audioOutputs = {"x", "x"};
    DummyDriver other(clock);
    EXPECT_THROW(other.open(bad), AudioDriverError);
    // Twice, with a restart in between: the clock starts again from frame 0.
    for (int run = 0; run < 2; ++run) {
        auto again = std::make_shared<PeriodLog>(8);
        driver.start(again);
        EXPECT_THROW(driver.start(again), AudioDriverError);
        ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(5)));
        driver.stop();
        driver.stop();
        EXPECT_EQ(again->count(), 2);
        EXPECT_EQ(again->at(1).frameTime, 256);
    }
    driver.close();
    driver.close();
}

// The driver's own work between two callbacks (the clock, MIDI gathering, clearing and
// keeping the outputs) runs with the real-time watch armed: the callback arms it at the
// end of one period and reads it at the start of a later one.
TEST(DummyDriver, NeitherAllocatesNorLocksBetweenCallbacks) {
    if (!realtime::available()) GTEST_SKIP() << "the real-time watch is compiled out under sanitizers";
    realtime::warmUp();
    DummyClock clock;
    clock.speed = 0;
    clock.frameLimit = 256 * 64;
    clock.recordFrames = 256 * 64;
    DummyDriver driver(clock);
    driver.open(stereo());
    for (int64_t frame = 0; frame < 256 * 60; frame += 100) {
        const uint8_t bytes[3] = {0x90, 60, 100};
        ASSERT_TRUE(driver.tryInjectMidi(static_cast<int32_t>(frame % 2), bytes, 3, frame));
    }
    struct Watching final : PeriodLog {
        Watching() : PeriodLog(64) {}
        void onPeriod(int64_t index) noexcept override {
            if (index == 2) realtime::arm();
            if (index == 60) {
                realtime::disarm();
                violation = realtime::lastViolation();  // may allocate: disarmed
            }
        }
        realtime::Violation violation;
    };
    auto watching = std::make_shared<Watching>();
    driver.start(watching);
    ASSERT_TRUE(driver.waitUntilFinished(std::chrono::seconds(5)));
    driver.stop();
    ASSERT_EQ(watching->count(), 64);
    EXPECT_GT(watching->at(30).midiCount, 0);
    std::string stack;
    for (const auto& frame : watching->violation.stack) stack += "  " + frame + "\n";
    EXPECT_EQ(watching->violation.count, 0) << watching->violation.function << " in\n" << stack;
}

}  // namespace
