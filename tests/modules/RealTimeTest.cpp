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

std::vector<DescribedModule> processorModules() {
    std::vector<DescribedModule> found;
    for (auto& m : kvx_test::describedModules())
        if (m.hasKind(0)) found.push_back(m);
    return found;
}

// Events a host could send to this pin at time t of block b.
void addEvents(kvx_test::EventList& events, const kvx_test::DescribedPin& pin, int32_t t, int b) {
    if (pin.output) return;
    if (pin.datatype == gmpi::DATATYPE_AUDIO) {
        events.streaming(t, pin.index, b % 3 != 0);
    } else if (pin.datatype == gmpi::DATATYPE_MIDI) {
        const uint8_t velocity = b % 2 ? 0x40 : 0;
        events.midi(t, pin.index, {0x90, static_cast<uint8_t>(0x3C + b % 3), velocity});
        events.midi(t, pin.index, {0x80, 0x3C, 0x10});
        events.midi(t, pin.index, {0xB0, 0x07, 0x64});
    } else if (pin.datatype == gmpi::DATATYPE_BOOL) {
        events.value(t, pin.index, b % 2 == 0);
    } else if (pin.datatype == gmpi::DATATYPE_FLOAT) {
        events.value(t, pin.index, 0.25f * static_cast<float>(b % 5));
    } else {
        events.value(t, pin.index, int32_t(b % 7 + 60));
    }
}

class RealTime : public ::testing::TestWithParam<DescribedModule> {};

TEST_P(RealTime, RunBlockNeverAllocates) {
    if (!kvx_test::allocationCountingAvailable()) GTEST_SKIP() << "allocator is the sanitizer's in this build";
    const DescribedModule& m = GetParam();
    ProcessorHarness h(m.library, m.id.c_str(), m.processorPinsOf(gmpi::DATATYPE_AUDIO));
    for (int32_t pin : m.processorPinsOf(gmpi::DATATYPE_AUDIO)) h.fill(pin, 0.5f);
    int64_t allocations = 0;
    for (int block = 0; block < 40; ++block) {
        h.events.clear();
        if (block == 0) h.events.startup(0);
        int n = 0;
        for (const auto& pin : m.processorPins) addEvents(h.events, pin, (block * 7 + n++ * 13) % 64, block);
        const gmpi::TimedEvent* first = h.events.sortByTime().first();
        AllocationScope scope;
        h.plugin->runBlock(64, first);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(h.guardsIntact());
}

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

INSTANTIATE_TEST_SUITE_P(Described, RealTime, ::testing::ValuesIn(processorModules()),
                         [](const auto& p) { return p.param.library; });

}  // namespace
