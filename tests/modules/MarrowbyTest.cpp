#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorHarness.h"

using kvx_test::ProcessorHarness;

namespace {
constexpr int32_t input = 0, output = 1;
constexpr float initial = 0.7812f;

void start(ProcessorHarness& h) { h.events.startup(0).streaming(0, input, true); }
}  // namespace

TEST(Marrowby, HoldsTheInitialLevelUntilTheInputFirstChanges) {
    ProcessorHarness h("Marrowby", u"Marrowby", {input, output});
    start(h);
    h.fill(input, 0.5f, 10);
    h.run(32);
    const auto& out = h.buffer(output);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(out[i], initial) << i;  // includes the first 0.5
    for (int i = 11; i < 32; ++i) EXPECT_EQ(out[i], 0.5f) << i;
    h.fill(input, 0.0f);  // returning to 0 is followed
    h.run(32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_TRUE(h.guardsIntact());
}

TEST(Marrowby, ConstantZeroAndNanNeverStartThePassThrough) {
    for (float value : {0.0f, std::nanf("")}) {
        ProcessorHarness h("Marrowby", u"Marrowby", {input, output});
        start(h);
        h.fill(input, value);
        h.run(64);
        h.run(64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffer(output)[i], initial) << i;
    }
}

// The output streams from Startup on, so it is written from the first block, before
// any input event (a host would otherwise pass on whatever its buffer held).
TEST(Marrowby, WritesTheInitialLevelFromStartupWithoutInputEvents) {
    ProcessorHarness h("Marrowby", u"Marrowby", {input, output});
    h.events.startup(0);
    h.fill(output, std::nanf(""));
    h.run(48);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(h.buffer(output)[i], initial) << i;
    EXPECT_TRUE(h.guardsIntact());
}
