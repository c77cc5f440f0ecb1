/*
 * Creates a processor attached to a recording host, binds one buffer per audio pin, and activates
 * the processor before any block runs. Each buffer holds maxBlock samples followed by guardSamples
 * set to guardValue, so guardsIntact can detect writes past the block. run passes the pending
 * events to runBlock and clears them only afterwards, because the linked list stays valid only
 * until clear.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kvx_test {

ProcessorHarness::ProcessorHarness(const std::string& library, const char16_t* id, std::vector<int32_t> audioPins,
                                   int32_t maxBlock, float sampleRate)
    : library_(library), maxBlock_(maxBlock) {
    // Set before createProcessor so the values are already in place when the processor is
    // attached.
    host.sampleRate = sampleRate;
    host.blockSize = maxBlock;
    plugin = library_.createProcessor(id, host.unknown());
    if (!plugin) throw std::runtime_error("cannot create the processor");
    for (int32_t pin : audioPins) {
        auto& b = buffers_[pin];
        // With maxBlock 256 the vector holds 272 floats: samples 0 to 255 are zeroed on the next
        // line, and 256 to 271 form the guard.
        b.assign(static_cast<size_t>(maxBlock + guardSamples), guardValue);
        std::fill(b.begin(), b.begin() + maxBlock, 0.0f);
        if (plugin->bindBuffer(pin, b.data()) != gmpi::RESULT_OK) throw std::runtime_error("bindBuffer refused");
    }
    // All buffers are bound before activate.
    plugin->activate();
}

// A harness that still holds its processor gives the last reference back itself, and
// checks that this destroys it and that it gave back every reference to the host.
ProcessorHarness::~ProcessorHarness() {
    if (plugin) {
        EXPECT_EQ(plugin.detach()->release(), 0) << "the last release must destroy the processor";
    }
    EXPECT_EQ(host.leakedRefs(), 0) << "host references the processor kept";
}

void ProcessorHarness::run(int32_t count) {
    plugin->runBlock(count, events.first());
    events.clear();
}

void ProcessorHarness::fill(int32_t pin, float value, int32_t from) {
    auto& b = buffers_.at(pin);
    // from must lie within 0 to maxBlock, and the guard samples are never written. at throws for a
    // pin that has no buffer.
    std::fill(b.begin() + from, b.begin() + maxBlock_, value);
}

bool ProcessorHarness::guardsIntact() const {
    for (const auto& entry : buffers_)
        for (int32_t i = maxBlock_; i < maxBlock_ + guardSamples; ++i)
            if (entry.second[static_cast<size_t>(i)] != guardValue) return false;
    return true;
}

}  // namespace kvx_test
