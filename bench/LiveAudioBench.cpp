// The live host's audio plumbing, in the same run as plain loops that do the same work
// without it:
// - SpscQueue, one thread: a push and a pop per record, against storing the record into
//   a plain array and reading it back. Counters: ns_per_record, plain_ns_per_record,
//   x_plain (queue time / plain time).
// - SpscQueue, two threads: records per second from a producer thread to a consumer
//   thread through a 256-record queue (Mrecords_per_s).
// - DummyDriver flat out (speed 0) with an empty callback: the driver's own cost per
//   period of 256 frames (ns_per_period), beside clearing the two outputs alone.
// - DummyDriver in real time: how far the interval between two callbacks is from the
//   period, over 150 periods of 256 frames at 48 kHz (mean_us, p99_us, max_us), and the
//   xruns the clock counted meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "DummyDriver.h"
#include "SpscQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvxhost::live::audio::AudioCallback;
using kvxhost::live::audio::AudioDriverConfig;
using kvxhost::live::audio::AudioPeriod;
using kvxhost::live::audio::DummyClock;
using kvxhost::live::audio::DummyDriver;
using kvxhost::live::audio::SpscQueue;

// What the UI thread sends the audio thread: a pin value change.
struct Record {
    int32_t instance, pin;
    double value;
};

void SpscQueueOneThread(benchmark::State& state) {
    constexpr size_t batch = 64;
    SpscQueue<Record> queue(batch);
    std::vector<Record> plain(batch);
    Clock::duration queued{}, copied{};
    double sink = 0;
    int64_t records = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < batch; ++i) queue.tryPush({static_cast<int32_t>(i), 3, 0.5 * static_cast<double>(i)});
        queue.drain([&](const Record& r) { sink += r.value; });
        const auto t1 = Clock::now();
        for (size_t i = 0; i < batch; ++i) plain[i] = {static_cast<int32_t>(i), 3, 0.5 * static_cast<double>(i)};
        for (const Record& r : plain) sink += r.value;
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(plain.data());
        queued += t1 - t0;
        copied += t2 - t1;
        records += batch;
    }
    benchmark::DoNotOptimize(sink);
    const auto ns = [&](Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(records);
    };
    state.counters["ns_per_record"] = ns(queued);
    state.counters["plain_ns_per_record"] = ns(copied);
    state.counters["x_plain"] = ns(queued) / ns(copied);
}
BENCHMARK(SpscQueueOneThread);

void SpscQueueTwoThreads(benchmark::State& state) {
    constexpr int64_t count = 2000000;
    for (auto _ : state) {
        SpscQueue<Record> queue(256);
        const auto start = Clock::now();
        std::thread producer([&] {
            for (int64_t i = 0; i < count;)
                if (queue.tryPush({static_cast<int32_t>(i), 1, 0.0})) ++i;
        });
        int64_t received = 0;
        while (received < count) received += static_cast<int64_t>(queue.drain([](const Record&) {}));
        producer.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["Mrecords_per_s"] = static_cast<double>(count) / seconds / 1e6;
    }
}
BENCHMARK(SpscQueueTwoThreads)->Iterations(3)->Unit(benchmark::kMillisecond);

AudioDriverConfig stereo(int32_t periodFrames) {
    AudioDriverConfig config;
    config.audioOutputs = {"out_l", "out_r"};
    config.midiInputs = {"keys"};
    config.periodFrames = periodFrames;
    return config;
}

void DummyDriverFlatOut(benchmark::State& state) {
    constexpr int64_t periods = 100000;
    struct Empty final : AudioCallback {
        void process(const AudioPeriod&) noexcept override {}
    };
    const auto empty = std::make_shared<Empty>();
    double perPeriod = 0, clearOnly = 0;
    for (auto _ : state) {
        DummyClock clock;
        clock.speed = 0;
        clock.frameLimit = periods * 256;
        DummyDriver driver(clock);
        driver.open(stereo(256));
        const auto t0 = Clock::now();
        driver.start(empty);
        driver.waitUntilFinished(std::chrono::seconds(60));
        const auto t1 = Clock::now();
        driver.stop();
        std::vector<float> left(256), right(256);
        const auto t2 = Clock::now();
        for (int64_t p = 0; p < periods; ++p) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
        const auto t3 = Clock::now();
        perPeriod = std::chrono::duration<double, std::nano>(t1 - t0).count() / periods;
        clearOnly = std::chrono::duration<double, std::nano>(t3 - t2).count() / periods;
    }
    state.counters["ns_per_period"] = perPeriod;
    state.counters["clear_ns_per_period"] = clearOnly;
}
BENCHMARK(DummyDriverFlatOut)->Iterations(3)->Unit(benchmark::kMillisecond);

void DummyDriverJitter(benchmark::State& state) {
    constexpr size_t periods = 150;
    constexpr double periodUs = 256 * 1e6 / 48000;
    struct Stamps final : AudioCallback {
        std::vector<Clock::time_point> at = std::vector<Clock::time_point>(periods);
        std::atomic<size_t> count{0};
        void process(const AudioPeriod&) noexcept override {
            const size_t i = count.load(std::memory_order_relaxed);
            if (i < at.size()) at[i] = Clock::now();
            count.store(i + 1, std::memory_order_release);
        }
    };
    std::vector<double> deviation;
    int64_t xruns = 0;
    for (auto _ : state) {
        const auto stamps = std::make_shared<Stamps>();
        DummyClock clock;
        clock.frameLimit = static_cast<int64_t>(periods) * 256;
        DummyDriver driver(clock);
        driver.open(stereo(256));
        driver.start(stamps);
        driver.waitUntilFinished(std::chrono::seconds(10));
        driver.stop();
        for (const auto& e : driver.pollEvents())
            if (e.kind == kvxhost::live::audio::DriverEventKind::xrun) xruns += e.value;
        // How far each callback's start is from one period after the one before.
        for (size_t k = 1; k < periods; ++k) {
            const double interval =
                std::chrono::duration<double, std::micro>(stamps->at[k] - stamps->at[k - 1]).count();
            deviation.push_back(std::abs(interval - periodUs));
        }
    }
    std::sort(deviation.begin(), deviation.end());
    double sum = 0;
    for (double d : deviation) sum += d;
    state.counters["mean_us"] = sum / static_cast<double>(deviation.size());
    state.counters["p99_us"] = deviation[deviation.size() * 99 / 100];
    state.counters["max_us"] = deviation.back();
    state.counters["xruns"] = static_cast<double>(xruns);
}
BENCHMARK(DummyDriverJitter)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
