// Fennick through its interface: presses counted into clicks, double clicks, timers
// that reset the count, and releasing the GUI while timers are pending.
// Pins: 0 press, 1 interval ms, 2 unused, 3 click count, 4 value, 5 double-click value.
#include <gtest/gtest.h>

#include <memory>

#include "ThreadTestSupport.h"

using namespace kvx_test;

namespace {

constexpr int32_t press = 0, interval = 1, clickCount = 3, value = 4, doubleClickValue = 5;

struct Fennick : ::testing::Test {
    void click() {
        h.set(press, true);
        h.set(press, false);
    }
    // (pin, value) sent, floats for the value pin and ints for the rest.
    std::vector<std::pair<int32_t, float>> sent() const {
        std::vector<std::pair<int32_t, float>> out;
        for (const auto& c : h.host.calls())
            out.emplace_back(c.pin, c.pin == value ? c.asFloat() : static_cast<float>(c.asInt()));
        return out;
    }
    GuiHarness h{"Fennick", u"Fennick"};
};

TEST_F(Fennick, TwoClicksWithinTheIntervalAreADoubleClick) {
    struct Case {
        const char* name;
        float value;
        std::vector<std::pair<int32_t, float>> sent;
    };
    for (const Case& c : {Case{"copies the double-click value", 0.5f, {{3, 1}, {3, 2}, {4, 2.0f}, {3, 0}}},
                          Case{"value already equal: only the count", 2.0f, {{3, 1}, {3, 2}, {3, 0}}}}) {
        SCOPED_TRACE(c.name);
        GuiHarness g("Fennick", u"Fennick");
        g.set(interval, int32_t{10000});
        g.set(value, c.value);
        g.set(doubleClickValue, 2.0f);
        g.set(press, true);
        g.set(press, false);
        g.set(press, true);
        g.set(press, false);
        std::vector<std::pair<int32_t, float>> out;
        for (const auto& call : g.host.calls())
            out.emplace_back(call.pin, call.pin == value ? call.asFloat() : static_cast<float>(call.asInt()));
        EXPECT_EQ(out, c.sent);
    }
}

TEST_F(Fennick, AThirdClickBeforeTheTimerCountsThree) {
    h.set(interval, int32_t{10000});
    click();
    click();
    click();
    EXPECT_EQ(intsFor(h.host, clickCount), (std::vector<int32_t>{1, 2, 0, 3}));
}

TEST_F(Fennick, TheTimerResetsTheCountAfterTheIntervalFromItsOwnThread) {
    h.set(interval, int32_t{50});
    const auto pressed = Clock::now();
    click();
    ASSERT_TRUE(waitForValues(h.host, clickCount, 2));
    const auto reset = h.host.valuesFor(clickCount)[1];
    EXPECT_EQ(reset.asInt(), 0);
    EXPECT_GE(millisBetween(pressed, reset.time), 49.0) << "never before the interval";
    EXPECT_NE(reset.thread, std::this_thread::get_id());
    click();
    EXPECT_EQ(intsFor(h.host, clickCount), (std::vector<int32_t>{1, 0, 1})) << "no double click";
    EXPECT_TRUE(h.host.valuesFor(value).empty());
}

// The first timer runs out unseen (the double click has sent the count 0 already), so
// the test gives it generous time: the second click must come within its interval, and
// the third long after it, however late a loaded machine runs the timer.
TEST_F(Fennick, TheFirstTimerToRunOutResetsTheCount) {
    constexpr int32_t firstMs = 300;
    h.set(interval, firstMs);
    const auto first = Clock::now();
    click();
    h.set(interval, int32_t{100000});
    click();  // a double click; the count stays 2 inside
    ASSERT_LT(millisBetween(first, Clock::now()), firstMs) << "the second click came after the first timer";
    std::this_thread::sleep_until(first + Millis(firstMs + 1500));
    click();
    EXPECT_EQ(intsFor(h.host, clickCount), (std::vector<int32_t>{1, 2, 0, 1}));
}

TEST_F(Fennick, AnIntervalOfZeroOrLessResetsAtOnce) {
    for (int32_t ms : {0, -5}) {
        SCOPED_TRACE(ms);
        GuiHarness g("Fennick", u"Fennick");
        g.set(interval, ms);
        g.set(press, true);
        ASSERT_TRUE(waitForValues(g.host, clickCount, 2));
        EXPECT_EQ(intsFor(g.host, clickCount), (std::vector<int32_t>{1, 0}));
    }
}

TEST_F(Fennick, ACountOfTwoFromTheHostAlsoCopiesWithoutCountingAPress) {
    h.set(value, 1.0f);
    h.set(doubleClickValue, 3.0f);
    h.set(press, false);
    EXPECT_TRUE(h.host.calls().empty()) << "a press notified with false counts nothing";
    h.set(clickCount, int32_t{2});
    EXPECT_EQ(sent(), (std::vector<std::pair<int32_t, float>>{{4, 3.0f}, {3, 0}}));
}

// The GUI goes while its timer is pending: release must return well within the
// interval (a release that waited for the timer would take all of it, so half of it
// allows for a loaded machine), and nothing may call the host afterwards, not even
// when the timer would have run out.
TEST_F(Fennick, ReleasingWithATimerPendingIsPromptAndFinal) {
    constexpr int32_t intervalMs = 1500;
    h.set(interval, intervalMs);
    const auto pressed = Clock::now();
    h.set(press, true);
    const size_t before = h.host.callCount();
    EXPECT_LT(timedRelease(h.gui), intervalMs / 2.0);
    std::this_thread::sleep_until(pressed + Millis(intervalMs + 150));
    EXPECT_EQ(h.host.callCount(), before);
}

// A host may free itself as soon as the GUI has let go of it. Timers firing around
// the release must not reach it (ASan and TSan watch this test).
TEST(FennickLifetime, AHostFreedRightAfterReleaseIsNeverCalledAgain) {
    LoadedLibrary library("Fennick");
    for (int32_t ms = 0; ms < 24; ms += 2) {
        auto host = std::make_unique<RecordingGuiHost>();
        auto gui = library.createGui(u"Fennick", host->unknown());
        ASSERT_TRUE(gui);
        const int32_t bytes[] = {ms, 1};
        gui->receivePinValue(interval, 0, 4, &bytes[0]);
        for (int n = 0; n < 3; ++n) {
            gui->receivePinValue(press, 0, 4, &bytes[1]);
            gui->pinUpdated(press, 0);
        }
        std::this_thread::sleep_for(Millis(ms / 2));
        gui.reset();
        EXPECT_EQ(host->leakedRefs(), 0);
        host.reset();
    }
    std::this_thread::sleep_for(Millis(50));
}

}  // namespace
