// Lumbrel: an OR gate over any pin index from 1 up (pin 0 is the output).
#include <gtest/gtest.h>

#include <vector>

#include "GuiHarness.h"

using kvx_test::GuiHostCall;

namespace {

// Each test builds a fresh GUI harness, and the host's record grows until h.host.clear(), so
// outputs() returns every value sent on pin 0 since the last clear.
struct Lumbrel : ::testing::Test {
    // Output values sent, in order.
    std::vector<bool> outputs() const {
        std::vector<bool> sent;
        for (const auto& c : h.host.valuesFor(0)) {
            // Each output value must arrive as a single byte before it is read as a bool.
            EXPECT_EQ(c.bytes.size(), 1u);
            sent.push_back(c.asBool());
        }
        return sent;
    }
    int32_t deliver(int32_t pin, std::vector<uint8_t> bytes) {
        return h.deliver(pin, static_cast<int32_t>(bytes.size()), bytes.data());
    }
    kvx_test::GuiHarness h{"Lumbrel", u"Lumbrel"};
};

TEST_F(Lumbrel, OutputIsTrueWhileAnyInputIs) {
    deliver(1, {1});
    deliver(3, {1});
    // Pin 3 keeps the OR true, so dropping pin 1 sends nothing. In the same way, pin 3 rising
    // while pin 1 was already true sent nothing, because the output goes out only when it changes.
    deliver(1, {0});
    EXPECT_EQ(outputs(), std::vector<bool>{true});
    deliver(3, {0});
    EXPECT_EQ(outputs(), (std::vector<bool>{true, false}));
}

TEST_F(Lumbrel, AFalseInputAloneSendsNothing) {
    // The output starts false, so a false input leaves it unchanged and the host hears nothing.
    EXPECT_EQ(deliver(5, {0}), gmpi::RESULT_OK);
    EXPECT_TRUE(h.host.calls().empty());
}

TEST_F(Lumbrel, ValueSizesDecideHowTheInputIsRead) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool value;
    };
    const Case cases[] = {
        {"4-byte 256 is true", {0, 1, 0, 0}, true},
        {"1-byte 2 is true", {2}, true},
        {"2 bytes: the first decides", {0, 1}, false},
        {"no bytes are false", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first sets pin 2 false and clears the record, so a true read shows as one sent
        // true and a false read as nothing; {0, 1, 0, 0} is the 4-byte 256.
        deliver(2, {0});
        h.host.clear();
        EXPECT_EQ(deliver(2, c.bytes), gmpi::RESULT_OK);
        EXPECT_EQ(outputs(), c.value ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

TEST_F(Lumbrel, PinZeroIsEchoedWithoutChangingTheOutput) {
    EXPECT_EQ(deliver(0, {1}), gmpi::RESULT_OK);
    auto calls = h.host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pin, 0);
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(calls[0].voice, 0);
    h.host.clear();
    deliver(4, {1});
    EXPECT_EQ(outputs(), std::vector<bool>{true}) << "the module's own output was still false";
}

TEST_F(Lumbrel, OnlyPinZeroAnswersNotifications) {
    EXPECT_EQ(h.notify(0), gmpi::RESULT_OK);
    deliver(1, {1});
    EXPECT_EQ(h.notify(1), gmpi::RESULT_FAIL);
}

// Inputs are indexes 1..4095: beyond that a host could make the bit set grow to
// hundreds of megabytes. Refused indexes and malformed values change nothing.
TEST_F(Lumbrel, RefusesIndexesOutsideTheInputRangeAndMalformedValues) {
    // 4095, the highest accepted index, is set and then cleared, so the refusals below start from
    // a false output and any change would show as a host call.
    EXPECT_EQ(deliver(4095, {1}), gmpi::RESULT_OK);
    deliver(4095, {0});
    h.host.clear();
    // -2147483647 - 1 spells the lowest int32_t without an out-of-range literal.
    for (int32_t pin : {-1, -4096, -2147483647 - 1, 4096, 1 << 30, 2147483647}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(deliver(pin, {1}), gmpi::RESULT_FAIL);
    }
    const uint8_t one = 1;
    // A negative size, or null data with a nonzero size, is refused, even on pin 0.
    EXPECT_EQ(h.deliver(1, -1, &one), gmpi::RESULT_FAIL);
    EXPECT_EQ(h.deliver(1, 1, nullptr), gmpi::RESULT_FAIL);
    EXPECT_EQ(h.deliver(0, 4, nullptr), gmpi::RESULT_FAIL);
    EXPECT_TRUE(h.host.calls().empty());
}

}  // namespace
