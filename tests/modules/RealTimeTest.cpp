// runBlock after activate allocates nothing, for every processor module, over blocks
// that carry events of every kind on every pin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ProcessorHarness.h"

using kvx_test::AllocationScope;
using kvx_test::ProcessorHarness;

namespace {

struct RtCase {
    const char* library;
    const char16_t* id;
    std::vector<int32_t> audioPins;
    int32_t pinCount;
};

class RealTime : public ::testing::TestWithParam<RtCase> {};

TEST_P(RealTime, RunBlockNeverAllocates) {
    if (!kvx_test::allocationCountingAvailable()) GTEST_SKIP() << "allocator is the sanitizer's in this build";
    const RtCase& c = GetParam();
    ProcessorHarness h(c.library, c.id, c.audioPins);
    for (int32_t pin : c.audioPins) h.fill(pin, 0.5f);
    int64_t allocations = 0;
    for (int block = 0; block < 40; ++block) {
        h.events.clear();
        if (block == 0) h.events.startup(0);
        for (int32_t pin = 0; pin < c.pinCount; ++pin) {
            const int32_t t = (block * 7 + pin * 13) % 64;
            h.events.streaming(t, pin, block % 3 != 0).value(t, pin, int32_t(block % 5));
            h.events.midi(t, pin, {0x90, 0x3C, static_cast<uint8_t>(block % 2 ? 0x40 : 0)});
        }
        const gmpi::TimedEvent* first = h.events.first();
        AllocationScope scope;
        h.plugin->runBlock(64, first);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(h.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Processors, RealTime,
                         ::testing::Values(RtCase{"Tickwen", u"Tickwen", {0, 1, 2}, 3},
                                           RtCase{"Marrowby", u"Marrowby", {0, 1}, 2},
                                           RtCase{"Quorve", u"My Quorve", {}, 4}),
                         [](const auto& p) { return std::string(p.param.library); });

}  // namespace
