// The sine input over a long run, block by block as the engine asks for it, against the
// exact value of every sample: the phasors carried from block to block must neither drift
// nor lose their place, whether blocks are whole lane groups or not, and across the points
// where they are set again from the sample number.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SignalSource.h"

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

}  // namespace
