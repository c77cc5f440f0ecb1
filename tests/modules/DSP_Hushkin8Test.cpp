// DSP_Hushkin8 ("mxHushkin4"): the eight-channel gain processor through runBlock, and
// the float relay GUI. Processor pins: 0-7 gains, 8-15 inputs, 16-23 outputs.
#include <gtest/gtest.h>

#include <vector>

#include "GuiHarness.h"
#include "ProcessorHarness.h"

using kvx_test::HostCall;
using kvx_test::ProcessorHarness;

namespace {

// The sixteen pins 8 through 23, inputs and outputs, handed to the harness as audio pins; the gain
// pins 0-7 are left out, and buffer() is only used below on pins from this list.
std::vector<int32_t> audioPins() {
    std::vector<int32_t> pins;
    for (int32_t p = 8; p < 24; ++p) pins.push_back(p);
    return pins;
}
// Pin of channel c's gain, input and output: channel 2 has gain pin 2, input pin 10 and output pin
// 18.
int32_t gain(int c) { return c; }
int32_t input(int c) { return 8 + c; }
int32_t output(int c) { return 16 + c; }

struct Dsp : ::testing::Test {
    ProcessorHarness h{"DSP_Hushkin8", u"mxHushkin4", audioPins()};
};

TEST_F(Dsp, AGainAppliesFromItsEventSample) {
    for (int c = 0; c < 8; ++c) h.fill(input(c), 0.8f);
    // Output 2 is first filled with 9.0, so the zeros expected in samples 0-9 show the processor
    // wrote them; from sample 10 the gain of 0.5 times the input 0.8 gives 0.4.
    h.fill(output(2), 9.0f);
    h.events.startup(0).value(10, gain(2), 0.5f);
    h.run(64);
    const auto& out = h.buffer(output(2));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    for (int i = 10; i < 64; ++i) EXPECT_FLOAT_EQ(out[i], 0.4f) << i;
    for (int c : {0, 1, 3, 7}) EXPECT_EQ(h.buffer(output(c))[63], 0.0f) << "gains start at 0";
    EXPECT_TRUE(h.guardsIntact());
}

TEST_F(Dsp, WorksInPlaceWhenInputAndOutputShareABuffer) {
    auto& shared = h.buffer(input(4));
    for (int i = 0; i < 64; ++i) shared[i] = static_cast<float>(i);
    ASSERT_EQ(h.plugin->bindBuffer(output(4), shared.data()), gmpi::RESULT_OK);
    h.events.startup(0).value(0, gain(4), 0.5f).streaming(0, input(4), true);
    // 61 samples rather than 64, so sample 61 of the shared buffer keeps its ramp value and shows
    // that nothing past the block was written.
    h.run(61);
    for (int i = 0; i < 61; ++i) EXPECT_EQ(shared[i], 0.5f * static_cast<float>(i)) << i;
    EXPECT_EQ(shared[61], 61.0f) << "nothing past the block";
}

TEST_F(Dsp, EveryChangeReportsAllOutputsStreamingExactlyWhileTheyChange) {
    h.events.startup(0).streaming(0, input(1), true).streaming(0, input(2), true).value(0, gain(2), 1.0f);
    h.run(64);
    std::vector<HostCall> reports = h.host.callsOf(HostCall::PIN_STREAMING);
    ASSERT_GE(reports.size(), 8u);
    // Only the last eight reports, those from the final change, are kept; they must name outputs
    // 16 through 23 in channel order.
    reports.erase(reports.begin(), reports.end() - 8);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(reports[c].pin, output(c));
        // Channel 1 streams at gain 0 (a constant 0), channel 2 streams at gain 1.
        EXPECT_EQ(reports[c].streaming, c == 2) << c;
    }
    h.host.clear();
    h.events.value(5, gain(6), 0.25f);
    h.run(64);
    EXPECT_EQ(h.host.callsOf(HostCall::PIN_STREAMING).size(), 8u) << "each change reports all eight again";
}

TEST_F(Dsp, SleepsOneHostBlockAfterNothingStreams) {
    h.events.startup(0).value(0, gain(0), 1.0f);
    h.fill(input(0), 0.3f);
    h.run(64);
    EXPECT_FLOAT_EQ(h.buffer(output(0))[63], 0.3f) << "the constant fills the buffer before sleeping";
    // Runs further 64-sample blocks until a host block's worth of samples has passed; no sleep may
    // be requested before that, and exactly one after it.
    for (int samples = 64; samples < h.host.blockSize; samples += 64) {
        EXPECT_TRUE(h.host.callsOf(HostCall::REQUEST_SLEEP).empty());
        h.run(64);
    }
    EXPECT_EQ(h.host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);
}

struct Relay : ::testing::Test {
    kvx_test::GuiHarness h{"DSP_Hushkin8", u"mxHushkin4"};
};

TEST_F(Relay, InputsAreCopiedToTheirOutputsOnlyWhenTheyChange) {
    EXPECT_EQ(h.set(8 + 3, 1.0f), gmpi::RESULT_OK);
    EXPECT_EQ(h.set(8 + 3, 1.0f), gmpi::RESULT_OK);
    h.set(8 + 7, -2.5f);
    EXPECT_EQ(h.sentFloats(), (std::vector<std::pair<int32_t, float>>{{3, 1.0f}, {7, -2.5f}}));
}

TEST_F(Relay, OutputsSetByTheHostChangeNothingElse) {
    for (int32_t pin = 0; pin < 8; ++pin) EXPECT_EQ(h.set(pin, 4.0f), gmpi::RESULT_OK);
    EXPECT_TRUE(h.host.calls().empty());
    h.set(8 + 0, 4.0f);
    EXPECT_TRUE(h.host.calls().empty()) << "output 0 already holds 4.0";
    // Pin 16 is the first past the relay's inputs 8-15, and -1 is below pin 0; both are refused.
    EXPECT_EQ(h.set(16, 1.0f), gmpi::RESULT_FAIL);
    EXPECT_EQ(h.set(-1, 1.0f), gmpi::RESULT_FAIL);
}

}  // namespace
