// The signals that feed unconnected audio inputs, block by block as the engine asks for
// them: a sine against the exact value of every sample; an impulse train worked out as the
// run goes against the same times listed, and its announcements against the rule they
// follow; and what a day-long run of a click costs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Patch.h"
#include "SignalSource.h"
#include "Subprocess.h"

namespace {

using kvxhost::engine::Signal;
using kvxhost::engine::SignalSource;

TEST(SignalSource, ASineStaysExactOverLongRunsWhateverTheBlockSize) {
    constexpr double rate = 48000, frequency = 997, phase = 0.25, offset = 0.1, amplitude = 0.5;
    constexpr int64_t duration = 300000;  // past several re-anchorings
    for (const int32_t blockSize : {64, 100, 1, 4096}) {
        SCOPED_TRACE(blockSize);
        Signal sine;
        sine.kind = Signal::Kind::sine;
        sine.frequency = frequency;
        sine.phase = phase;
        sine.value = offset;
        sine.amplitude = amplitude;
        SignalSource source(sine, rate, duration);
        std::vector<float> block(static_cast<size_t>(blockSize));
        for (int64_t start = 0; start < duration; start += blockSize) {
            const auto count = static_cast<int32_t>(std::min<int64_t>(blockSize, duration - start));
            source.render(start, count, block.data());
            for (int32_t i = 0; i < count; ++i) {
                const double t = static_cast<double>(start + i);
                const double exact = offset + amplitude * std::sin(2 * M_PI * (frequency * t / rate + phase));
                ASSERT_NEAR(block[static_cast<size_t>(i)], exact, 1e-6) << "sample " << start + i;
            }
        }
    }
}

// The announcements of impulses at these times as the rule reads: at 0 a stop unless an
// impulse starts there, a start at each impulse and a stop after it, the later state
// winning where two fall on one sample, nothing at or past the run's end.
std::vector<SignalSource::Change> announcedFor(const std::vector<int64_t>& times, int64_t duration) {
    std::vector<SignalSource::Change> changes;
    const auto announce = [&](int64_t at, bool streaming) {
        if (at >= duration) return;
        if (!changes.empty() && changes.back().sample == at)
            changes.back().streaming = streaming;
        else
            changes.push_back({at, streaming});
    };
    if (times.empty() || times.front() > 0) announce(0, false);
    for (int64_t at : times) {
        announce(at, true);
        announce(at + 1, false);
    }
    return changes;
}

struct Played {
    std::vector<float> samples;
    std::vector<std::pair<int64_t, bool>> changes;
};

Played play(const Signal& signal, int64_t duration, int32_t blockSize) {
    SignalSource source(signal, 48000, duration);
    Played played;
    std::vector<float> block(static_cast<size_t>(blockSize));
    for (int64_t start = 0; start < duration; start += blockSize) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(blockSize, duration - start));
        while (source.nextChange() < start + count) {
            const SignalSource::Change change = source.takeChange();
            played.changes.emplace_back(change.sample, change.streaming);
        }
        source.render(start, count, block.data());
        played.samples.insert(played.samples.end(), block.begin(), block.begin() + count);
    }
    EXPECT_EQ(source.nextChange(), SignalSource::never);
    return played;
}

// A train ("every") is worked out as the blocks reach it; listed one by one, its times
// must play and be announced the same, alone or mixed with listed times, over drawn
// trains, lists and block sizes.
TEST(SignalSource, AnImpulseTrainPlaysAsItsTimesListed) {
    std::mt19937 random(29);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int64_t duration = std::uniform_int_distribution<int64_t>(1, 3000)(random);
        const auto blockSize = std::uniform_int_distribution<int32_t>(1, 300)(random);
        Signal train;
        train.kind = Signal::Kind::impulse;
        train.value = 0.25;
        train.amplitude = -0.75;
        train.impulseTrainFrom = std::uniform_int_distribution<int64_t>(0, round % 4 == 0 ? 0 : 400)(random);
        train.impulseEvery = std::uniform_int_distribution<int64_t>(1, round % 3 == 0 ? 3 : 500)(random);
        const auto listed = std::uniform_int_distribution<int>(0, 6)(random);
        for (int k = 0; k < listed; ++k)
            train.impulses.push_back(std::uniform_int_distribution<int64_t>(0, duration + 2)(random));
        std::sort(train.impulses.begin(), train.impulses.end());

        Signal list = train;
        list.impulseTrainFrom = -1;
        list.impulseEvery = 0;
        for (int64_t at = train.impulseTrainFrom; at < duration + 2; at += train.impulseEvery)
            list.impulses.push_back(at);
        std::sort(list.impulses.begin(), list.impulses.end());
        list.impulses.erase(std::unique(list.impulses.begin(), list.impulses.end()), list.impulses.end());

        const Played asTrain = play(train, duration, blockSize);
        const Played asList = play(list, duration, blockSize);
        ASSERT_EQ(asTrain.samples.size(), static_cast<size_t>(duration));
        for (int64_t s = 0; s < duration; ++s) {
            const bool impulse = std::binary_search(list.impulses.begin(), list.impulses.end(), s);
            ASSERT_EQ(asTrain.samples[static_cast<size_t>(s)], impulse ? -0.5f : 0.25f) << "sample " << s;
        }
        EXPECT_EQ(asTrain.samples, asList.samples);
        std::vector<std::pair<int64_t, bool>> rule;
        for (const auto& change : announcedFor(list.impulses, duration))
            rule.emplace_back(change.sample, change.streaming);
        EXPECT_EQ(asTrain.changes, rule);
        EXPECT_EQ(asList.changes, rule);
    }
}

// A live session loads its patch for a day: a 10 ms click over a day cost gigabytes when
// its times were listed. Nothing a patch says may cost memory in proportion to the run.
TEST(SignalSource, ADayOfClicksCostsNoMoreThanASecond) {
    const auto allocated = [] {
        const struct mallinfo2 now = mallinfo2();
        return static_cast<int64_t>(now.uordblks + now.hblkhd);  // in the heap, and mapped on their own
    };
    {
        const int64_t before = allocated();
        std::vector<char> probe(1 << 20, 1);
        if (allocated() - before < (1 << 20))
            GTEST_SKIP() << "this build's allocator keeps no count mallinfo2 can read (a sanitizer's)";
    }
    kvx_test::ScratchFolder scratch;
    const std::string patchFile = scratch.write("click.json", R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Input 1": {"impulse": 0, "every": 0.01}, "mix.Input 2": {"impulse": 0.005, "every": 0.01}}
    })");
    kvxhost::engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    std::vector<int64_t> cost;
    for (const double seconds : {1.0, 24.0 * 3600}) {
        options.durationSeconds = seconds;
        const int64_t before = allocated();
        const kvxhost::engine::Patch patch = kvxhost::engine::loadPatch(patchFile, options);
        std::vector<std::unique_ptr<SignalSource>> sources;
        for (const auto& input : patch.inputs)
            sources.push_back(std::make_unique<SignalSource>(input.signal, 48000, patch.durationSamples));
        std::vector<float> block(64);
        for (size_t k = 0; k < sources.size(); ++k) {
            for (int64_t start = 0; start < 48000; start += 64) {
                while (sources[k]->nextChange() < start + 64) sources[k]->takeChange();
                sources[k]->render(start, 64, block.data());
            }
            // The next click's edge, past the first second when the run goes on.
            EXPECT_EQ(sources[k]->nextChange(), seconds == 1.0 ? SignalSource::never : 48000 + 240 * int64_t(k));
        }
        cost.push_back(allocated() - before);
    }
    EXPECT_LT(cost[1], cost[0] + 64 * 1024) << "a day costs " << cost[1] << " bytes, a second " << cost[0];
}

}  // namespace
