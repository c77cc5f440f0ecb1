// The gain kernels of DSP_Hushkin8 against the plain product, for every kernel this
// build has (the baseline one as well as the one the running processor would pick):
// every run length around the vector group sizes, misaligned starts, in place and
// out of place, and the samples just outside the run left untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "GainKernel.h"

namespace {

std::vector<std::pair<const char*, hushkin::ScaleKernel>> kernels() {
    std::vector<std::pair<const char*, hushkin::ScaleKernel>> all{{"baseline", &hushkin::scaleBaseline}};
    if (hushkin::avxScaleKernel() != nullptr && hushkin::bestScaleKernel() == hushkin::avxScaleKernel())
        all.emplace_back("avx", hushkin::avxScaleKernel());
    return all;
}

float sample(int32_t i) { return static_cast<float>((i * 37) % 23) * 0.0625f - 0.7f; }

TEST(GainKernel, EveryKernelMatchesThePlainProductInAndOutOfPlace) {
    constexpr float guard = 1234.5f;
    constexpr float gain = 0.7071f;
    for (const auto& [name, kernel] : kernels()) {
        for (int32_t offset = 0; offset < 4; ++offset) {
            for (int32_t count = 0; count <= 70; ++count) {
                SCOPED_TRACE(testing::Message() << name << " offset " << offset << " count " << count);
                const size_t size = static_cast<size_t>(offset + count + 1);
                std::vector<float> in(size, guard), out(size, guard), inPlace(size, guard);
                for (int32_t i = 0; i < count; ++i) in[static_cast<size_t>(offset + i)] = sample(i);
                inPlace = in;

                kernel(out.data() + offset, in.data() + offset, gain, count);
                kernel(inPlace.data() + offset, inPlace.data() + offset, gain, count);

                for (size_t i = 0; i < size; ++i) {
                    const bool inside = i >= static_cast<size_t>(offset) && i < static_cast<size_t>(offset + count);
                    const float expected = inside ? gain * in[i] : guard;
                    ASSERT_EQ(out[i], expected) << "at " << i;
                    ASSERT_EQ(inPlace[i], expected) << "in place, at " << i;
                }
            }
        }
    }
}

TEST(GainKernel, TheChoiceIsAKernelThisBuildHas) {
    const hushkin::ScaleKernel best = hushkin::bestScaleKernel();
    EXPECT_TRUE(best == &hushkin::scaleBaseline || best == hushkin::avxScaleKernel());
}

}  // namespace
