// A host may bind buffers to some audio pins only, to none, or move a buffer to null
// between blocks. Every processor module survives blocks of events on every pin and
// writes into nothing but the output buffers it holds: not its inputs, not past a block,
// not into a buffer it was told to let go of.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ModuleDescriptions.h"
#include "ProcessorHarness.h"

using kvx_test::DescribedModule;
using kvx_test::ProcessorHarness;

namespace {

struct Binding {
    const char* name;
    bool inputs, outputs;  // which audio pins get a buffer
    bool reboundToNull;    // every buffer is then moved to null before the first block
};

class UnboundBuffers : public ::testing::TestWithParam<std::tuple<DescribedModule, Binding>> {};

TEST_P(UnboundBuffers, ProcessorsWriteOnlyTheOutputBuffersTheyHold) {
    const auto& [m, binding] = GetParam();
    std::vector<int32_t> bound, untouchable;
    for (const auto& pin : m.processorPins) {
        if (pin.datatype != gmpi::DATATYPE_AUDIO || !(pin.output ? binding.outputs : binding.inputs)) continue;
        bound.push_back(pin.index);
        if (!pin.output || binding.reboundToNull) untouchable.push_back(pin.index);
    }
    ProcessorHarness h(m.library, m.id.c_str(), bound);
    constexpr float sentinel = 3.25f;
    for (int32_t pin : bound) {
        if (binding.reboundToNull) {
            EXPECT_EQ(h.plugin->bindBuffer(pin, nullptr), gmpi::RESULT_OK);
        }
        h.fill(pin, sentinel);
    }
    for (int block = 0; block < 4; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        if (block == 0) h.events.startup(0);
        int n = 0;
        for (const auto& pin : m.processorPins)
            kvx_test::addEventsFor(h.events, pin, (block * 5 + n++ * 11) % 64, block);
        h.events.sortByTime();
        h.run(64);
        for (int32_t pin : untouchable)
            for (int32_t i = 0; i < 64; ++i)
                ASSERT_EQ(h.buffer(pin)[static_cast<size_t>(i)], sentinel) << "pin " << pin;
        EXPECT_TRUE(h.guardsIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Described, UnboundBuffers,
                         ::testing::Combine(::testing::ValuesIn(kvx_test::describedProcessors()),
                                            ::testing::Values(Binding{"None", false, false, false},
                                                              Binding{"InputsOnly", true, false, false},
                                                              Binding{"OutputsOnly", false, true, false},
                                                              Binding{"ReboundToNull", true, true, true})),
                         [](const auto& p) { return std::get<0>(p.param).library + std::get<1>(p.param).name; });

}  // namespace
