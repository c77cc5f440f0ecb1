// Brannock: the bool gate processor (pins 0 gate, 1 in, 2 out) and the bool mirror GUI
// (pins 0 mirror output, 1 and 2 two-way bools).
#include <gtest/gtest.h>

#include "GuiHarness.h"
#include "ProcessorHarness.h"

using kvx_test::HostCall;
using kvx_test::ProcessorHarness;

namespace {

// The output pin is filled with 9.0 beforehand, so the zeros before the gate event show the
// processor wrote them. From the event at sample 10 onward, the output copies the 0.5 input.
TEST(Brannock, PassesTheSignalFromTheGateEventOnAndStaysAwake) {
    ProcessorHarness h("Brannock", u"Brannock", {1, 2});
    h.fill(1, 0.5f);
    h.fill(2, 9.0f);
    h.events.startup(0).value(10, 0, true);
    h.run(64);
    const auto& out = h.buffer(2);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    for (int i = 10; i < 64; ++i) EXPECT_EQ(out[i], 0.5f) << i;
    // The false event at sample 20 closes the gate again within the second block.
    h.events.value(20, 0, false);
    h.run(64);
    // out still refers to pin 2's buffer, which now holds the second block.
    EXPECT_EQ(out[19], 0.5f);
    EXPECT_EQ(out[20], 0.0f);
    // Four more blocks after the gate closes still bring no sleep request.
    for (int block = 0; block < 4; ++block) h.run(64);
    EXPECT_TRUE(h.host.callsOf(HostCall::REQUEST_SLEEP).empty());
    EXPECT_TRUE(h.guardsIntact());
}

TEST(Brannock, OnlyAByteOfExactlyOneOpensTheGate) {
    ProcessorHarness h("Brannock", u"Brannock", {1, 2});
    h.fill(1, 0.5f);
    const uint8_t two = 2;
    // A raw one-byte value of 2 does not count as true for this pin, so the gate stays shut.
    h.events.add(0, gmpi::EVENT_PIN_VALUE, 0, &two, 1);
    h.run(64);
    EXPECT_EQ(h.buffer(2)[63], 0.0f);
    h.events.value(0, 0, int32_t{1});  // a 4-byte 1 stores true, which is the byte 1
    h.run(64);
    EXPECT_EQ(h.buffer(2)[63], 0.5f);
}

TEST(BrannockGui, MirrorsEitherTwoWayPinToTheOtherPins) {
    kvx_test::GuiHarness h("Brannock", u"Brannock");
    // Setting pin 1 sends the new value to pins 0 and 2, in that order.
    EXPECT_EQ(h.set(1, true), gmpi::RESULT_OK);
    auto calls = h.host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].pin, 0);
    EXPECT_EQ(calls[1].pin, 2);
    EXPECT_TRUE(calls[0].asBool() && calls[1].asBool());
    h.host.clear();
    h.set(2, true);
    EXPECT_TRUE(h.host.calls().empty()) << "pins 0 and 1 already hold true";
    h.set(2, false);
    calls = h.host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].pin, 0);
    EXPECT_EQ(calls[1].pin, 1);
    EXPECT_FALSE(calls[0].asBool() || calls[1].asBool());
}

TEST(BrannockGui, TheMirrorOutputSetByTheHostChangesNothing) {
    kvx_test::GuiHarness h("Brannock", u"Brannock");
    EXPECT_EQ(h.set(0, true), gmpi::RESULT_OK);
    EXPECT_TRUE(h.host.calls().empty());
    // Pin 3 is outside the GUI's pins, so setting it fails.
    EXPECT_EQ(h.set(3, true), gmpi::RESULT_FAIL);
}

}  // namespace
