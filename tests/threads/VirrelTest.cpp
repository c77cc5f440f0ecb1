// Virrel through its interface: stepping through item lists by short presses, auto-
// repeat while a press is held, and releasing the GUI while a press is held.
// Pins: 0 value, 1 item list, 2 current text, 3 previous, 4 next, 5 wrap, 6 initial
// delay ms, 7 repeat interval ms.
#include <gtest/gtest.h>

#include <memory>

#include "ThreadTestSupport.h"

using namespace kvx_test;

namespace {

constexpr int32_t valuePin = 0, listPin = 1, textPin = 2, previousPin = 3, nextPin = 4, wrapPin = 5, delayPin = 6,
                  intervalPin = 7;

struct Virrel : ::testing::Test {
    // Sets the list, wrap, timing and value, then forgets what that sent.
    void configure(const std::u16string& list, int32_t value, bool wrap, int32_t delayMs = 100000,
                   int32_t intervalMs = 100000) {
        h.set(listPin, list);
        h.set(wrapPin, wrap);
        h.set(delayPin, delayMs);
        h.set(intervalPin, intervalMs);
        h.set(valuePin, value);
        h.host.clear();
    }
    void shortPress(int32_t pin) {
        h.set(pin, true);
        h.set(pin, false);
    }
    std::u16string lastText() const {
        const auto texts = h.host.valuesFor(textPin);
        return texts.empty() ? u"(none)" : texts.back().asText();
    }
    GuiHarness h{"Virrel", u"Virrel"};
};

TEST_F(Virrel, ShortPressesStepThroughTheList) {
    struct Case {
        const char* name;
        std::u16string list;
        int32_t value;
        bool wrap;
        int32_t pressPin;
        std::vector<int32_t> values;  // values sent by two short presses
    };
    const Case cases[] = {
        {"next, then stop at the end", u"A,B,C", 1, false, nextPin, {2}},
        {"next wraps to the first", u"A,B,C", 2, true, nextPin, {0, 1}},
        {"previous wraps to the last", u"A,B,C", 0, true, previousPin, {2, 1}},
        {"previous stops at the start", u"A,B,C", 1, false, previousPin, {0}},
        {"explicit ids", u"x=10, y=20, z", 20, false, nextPin, {21}},
        {"absent value: next goes to the first", u"range 1,5", 9, false, nextPin, {1, 2}},
        {"absent value: previous goes to the last", u"range 1,5", 9, false, previousPin, {5, 4}},
        {"range at the largest ids", u"range 2147483646,2147483647", 2147483646, false, nextPin, {2147483647}},
        {"empty list", u"", 0, true, nextPin, {}},
        {"exactly range", u"range", 0, true, nextPin, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.list, c.value, c.wrap);
        shortPress(c.pressPin);
        shortPress(c.pressPin);
        EXPECT_EQ(intsFor(h.host, valuePin), c.values);
    }
}

TEST_F(Virrel, TheTextFollowsTheValue) {
    configure(u"A,B,C", 1, false);
    shortPress(nextPin);
    EXPECT_EQ(lastText(), u"C");
    h.set(valuePin, int32_t{0});
    EXPECT_EQ(lastText(), u"A");
    h.host.clear();
    h.set(valuePin, int32_t{7});
    EXPECT_TRUE(h.host.calls().empty()) << "no item has id 7: the text stays";
    configure(u"range -3,3", -2, false);
    shortPress(previousPin);
    EXPECT_EQ(lastText(), u"-3");
}

TEST_F(Virrel, HoldingStepsAfterTheDelayThenEveryIntervalAndReleaseAddsNothing) {
    constexpr double delay = 60, interval = 30;
    configure(u"range 0,1000", 0, false, int32_t{60}, int32_t{30});
    const auto pressed = Clock::now();
    h.set(nextPin, true);
    ASSERT_TRUE(waitForValues(h.host, valuePin, 3));
    h.set(nextPin, false);
    const auto steps = h.host.valuesFor(valuePin);
    std::this_thread::sleep_for(Millis(100));
    EXPECT_EQ(h.host.valuesFor(valuePin).size(), steps.size()) << "no step after the release";
    EXPECT_GE(millisBetween(pressed, steps[0].time), delay - 1) << "never before the initial delay";
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].asInt(), static_cast<int32_t>(i + 1));
        EXPECT_NE(steps[i].thread, std::this_thread::get_id());
        if (i > 0) {
            EXPECT_GE(millisBetween(steps[i - 1].time, steps[i].time), interval - 1) << i;
        }
    }
}

// Quick presses leave no repeat behind: only the held press steps, one interval apart.
TEST_F(Virrel, ANewPressReplacesTheRepeatOfTheOldOne) {
    constexpr double interval = 40;
    configure(u"range 0,1000", 0, false, int32_t{40}, int32_t{40});
    for (int i = 0; i < 5; ++i) shortPress(nextPin);
    ASSERT_EQ(intsFor(h.host, valuePin), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    h.set(nextPin, true);
    ASSERT_TRUE(waitForValues(h.host, valuePin, 5 + 3));
    h.set(nextPin, false);
    const auto steps = h.host.valuesFor(valuePin);
    for (size_t i = 6; i < steps.size(); ++i)
        EXPECT_GE(millisBetween(steps[i - 1].time, steps[i].time), interval - 1) << i;
}

TEST_F(Virrel, HoldingAtAnEndWithoutWrapChangesNothing) {
    configure(u"A,B", 1, false, int32_t{0}, int32_t{5});
    h.set(nextPin, true);
    std::this_thread::sleep_for(Millis(60));
    h.set(nextPin, false);
    EXPECT_TRUE(h.host.valuesFor(valuePin).empty());
}

// A host that relays each sent value straight back into the GUI, in the sending thread
// (the worker's, during repeats), must not deadlock it.
TEST_F(Virrel, AHostFeedingValuesBackFromTheWorkerDoesNotDeadlock) {
    gmpi::IMpUserInterface2B* gui = h.gui.get();
    h.host.onCall = [gui](const GuiHostCall& call) {
        if (call.pin != valuePin) return;
        gui->receivePinValue(valuePin, 0, static_cast<int32_t>(call.bytes.size()), call.bytes.data());
        gui->pinUpdated(valuePin, 0);
    };
    configure(u"range 0,100", 0, false, int32_t{0}, int32_t{2});
    h.set(nextPin, true);
    EXPECT_TRUE(waitForValues(h.host, valuePin, 5));
    h.set(nextPin, false);
    h.host.onCall = nullptr;
}

// Workers and the UI thread share the pins; TSan checks that every access is serialised.
TEST_F(Virrel, TheUiThreadAndARepeatingWorkerShareThePinsSafely) {
    configure(u"range 0,1000", 0, true, int32_t{0}, int32_t{1});
    h.set(nextPin, true);
    const auto end = Clock::now() + Millis(150);
    for (int i = 0; i < 200 || Clock::now() < end; ++i) {
        h.set(listPin, i % 2 ? std::u16string(u"A,B,C") : std::u16string(u"range 0,50"));
        h.set(valuePin, int32_t{i % 3});
        h.set(wrapPin, i % 4 != 0);
    }
    h.set(nextPin, false);
    h.set(listPin, std::u16string(u"A,B,C"));
    h.set(valuePin, int32_t{1});
    EXPECT_EQ(lastText(), u"B");
}

// A release that waited for the pending delay or interval would take all of it, so the
// bound is half of it, which leaves room for a loaded machine; and nothing may call the
// host afterwards, not even when the next step would have been due.
TEST_F(Virrel, ReleasingWhileAPressIsHeldIsPromptAndFinal) {
    constexpr int32_t waitMs = 1500;
    struct Case {
        const char* name;
        int32_t delayMs;
    };
    for (const Case& c : {Case{"waiting for the initial delay", waitMs}, Case{"repeating", 0}}) {
        SCOPED_TRACE(c.name);
        GuiHarness g("Virrel", u"Virrel");
        g.set(listPin, std::u16string(u"range 0,1000000"));
        g.set(delayPin, c.delayMs);
        g.set(intervalPin, waitMs);
        const auto pressed = Clock::now();
        g.set(nextPin, true);
        if (c.delayMs == 0) {
            ASSERT_TRUE(waitForValues(g.host, valuePin, 1)) << "the first repeated step";
        }
        EXPECT_LT(timedRelease(g.gui), waitMs / 2.0) << "well within one delay or interval";
        const size_t after = g.host.callCount();
        std::this_thread::sleep_until(pressed + Millis(waitMs + 150));
        EXPECT_EQ(g.host.callCount(), after);
    }
}

// A host may free itself as soon as the GUI has let go of it; repeats stepping around
// the release must not reach it (ASan and TSan watch this test).
TEST(VirrelLifetime, AHostFreedRightAfterReleaseIsNeverCalledAgain) {
    LoadedLibrary library("Virrel");
    const std::u16string list = u"range 0,100000";
    for (int32_t ms = 0; ms < 12; ++ms) {
        auto host = std::make_unique<RecordingGuiHost>();
        auto gui = library.createGui(u"Virrel", host->unknown());
        ASSERT_TRUE(gui);
        const int32_t timing[] = {0, 1};
        const uint8_t pressed = 1;
        gui->receivePinValue(listPin, 0, static_cast<int32_t>(list.size() * 2), list.data());
        gui->receivePinValue(delayPin, 0, 4, &timing[0]);
        gui->receivePinValue(intervalPin, 0, 4, &timing[1]);
        gui->pinUpdated(intervalPin, 0);
        gui->receivePinValue(nextPin, 0, 1, &pressed);
        gui->pinUpdated(nextPin, 0);
        std::this_thread::sleep_for(Millis(ms));
        gui.reset();
        EXPECT_EQ(host->leakedRefs(), 0);
        host.reset();
    }
    std::this_thread::sleep_for(Millis(20));
}

}  // namespace
