// runBlock after activate allocates nothing, for every described processor module,
// over blocks that carry events of every kind on every pin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ModuleDescriptions.h"
#include "ProcessorHarness.h"

using kvx_test::AllocationScope;
using kvx_test::DescribedModule;
using kvx_test::ProcessorHarness;

namespace {

class RealTime : public ::testing::TestWithParam<DescribedModule> {};

TEST_P(RealTime, RunBlockNeverAllocates) {
    if (!kvx_test::allocationCountingAvailable()) GTEST_SKIP() << "allocator is the sanitizer's in this build";
    const DescribedModule& m = GetParam();
    // Only audio pins get buffers, each filled with 0.5 so every audio input carries a nonzero
    // signal.
    ProcessorHarness h(m.library, m.id.c_str(), m.processorPinsOf(gmpi::DATATYPE_AUDIO));
    for (int32_t pin : m.processorPinsOf(gmpi::DATATYPE_AUDIO)) h.fill(pin, 0.5f);
    int64_t allocations = 0;
    for (int block = 0; block < 40; ++block) {
        h.events.clear();
        // Startup goes in the first block only; later blocks carry pin events alone.
        if (block == 0) h.events.startup(0);
        int n = 0;
        for (const auto& pin : m.processorPins)
            kvx_test::addEventsFor(h.events, pin, (block * 7 + n++ * 13) % 64, block);
        const gmpi::TimedEvent* first = h.events.sortByTime().first();
        // The scope wraps runBlock alone, so building and sorting the events are not counted.
        AllocationScope scope;
        h.plugin->runBlock(64, first);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(h.guardsIntact());
}

// A zero from the test above means something only if allocations inside a loaded library are
// counted, so creating an instance here must show some.
TEST(AllocationCounter, SeesAllocationsMadeInsideALoadedLibrary) {
    if (!kvx_test::allocationCountingAvailable()) GTEST_SKIP() << "allocator is the sanitizer's in this build";
    kvx_test::LoadedLibrary lib("Tickwen");
    int64_t seen = 0;
    {
        AllocationScope scope;
        auto instance = lib.create(u"Tickwen", 0);
        seen = scope.count();
    }
    EXPECT_GT(seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Described, RealTime, ::testing::ValuesIn(kvx_test::describedProcessors()),
                         [](const auto& p) { return p.param.library; });

}  // namespace
