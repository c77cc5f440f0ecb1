// GUI_Hushkin8 through its interface: mute and solo sessions as whole sequences of what
// the GUI sends, in order. Pins: 0-7 gain(c), 8 muteActive, 9 clearMutes, 10 soloActive,
// 11 clearSolos, 12+4c mute(c), 13+4c mutePress(c), 14+4c solo(c), 15+4c soloPress(c).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GuiHarness.h"

namespace {

using Sent = std::vector<std::pair<int32_t, float>>;
constexpr int32_t muteActive = 8, clearMutes = 9, soloActive = 10, clearSolos = 11;
int32_t mute(int c) { return 12 + 4 * c; }
int32_t mutePress(int c) { return 13 + 4 * c; }
int32_t solo(int c) { return 14 + 4 * c; }
int32_t soloPress(int c) { return 15 + 4 * c; }

// Sets a mute or solo value, then its press, as the panel does.
void act(kvx_test::GuiHarness& g, int32_t valuePin, int32_t pressPin, float value) {
    g.set(valuePin, value);
    g.set(pressPin, value != 0.0f);
}

class HushkinGui : public ::testing::Test {
protected:
    // What the GUI sent since the last call.
    Sent take() {
        Sent sent = h.sentFloats();
        h.host.clear();
        return sent;
    }
    // Mute channel c as the panel does: the mute value, then the press.
    void muteChannel(int c) {
        h.set(mute(c), 1.0f);
        h.set(mutePress(c), true);
    }
    void soloChannel(int c) {
        h.set(solo(c), 1.0f);
        h.set(soloPress(c), true);
    }
    kvx_test::GuiHarness h{"GUI_Hushkin8", u"HUSHKIN8"};
};

// clang-format off
TEST_F(HushkinGui, MuteSoloAndReleaseSession) {
    h.set(mute(2), 1.0f);
    EXPECT_EQ(take(), (Sent{{muteActive, 1}}));
    h.set(mutePress(2), true);
    EXPECT_EQ(take(), (Sent{{0, 1}, {1, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}})) << "every gain but 2 opens";

    h.set(solo(5), 1.0f);
    EXPECT_EQ(take(), (Sent{{soloActive, 1},
                            {mute(0), 1}, {mute(1), 1}, {mute(3), 1}, {mute(4), 1}, {mute(6), 1}, {mute(7), 1},
                            {muteActive, 0}}));
    h.set(soloPress(5), true);
    EXPECT_EQ(take(), (Sent{{0, 0}, {1, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}})) << "only channel 5 stays audible";

    h.set(solo(5), 0.0f);
    EXPECT_EQ(take(), (Sent{{soloActive, 0},
                            {mute(0), 0}, {mute(1), 0}, {mute(3), 0}, {mute(4), 0}, {mute(6), 0}, {mute(7), 0},
                            {muteActive, 1}}))
        << "the user's mute of channel 2 comes back";
    h.set(soloPress(5), false);
    EXPECT_EQ(take(), (Sent{{0, 1}, {1, 1}, {3, 1}, {4, 1}, {6, 1}, {7, 1}}));
}
// clang-format on

TEST_F(HushkinGui, UnmutingAChannelDuringASoloAddsItToTheSolos) {
    muteChannel(2);
    soloChannel(5);
    take();
    h.set(mute(3), 0.0f);
    EXPECT_EQ(take(), (Sent{{solo(3), 1}}));
    h.set(soloPress(3), true);
    EXPECT_EQ(take(), (Sent{{3, 1}}));
}

TEST_F(HushkinGui, ClearMutesWithoutSoloOpensEveryChannel) {
    muteChannel(2);
    muteChannel(4);
    take();
    h.set(clearMutes, true);
    EXPECT_EQ(take(), (Sent{{muteActive, 0}, {mute(4), 0}, {mute(2), 0}, {2, 1}, {4, 1}}));
    h.set(clearMutes, false);
    EXPECT_EQ(take(), Sent{}) << "clear runs on every notification but has nothing left to do";
}

TEST_F(HushkinGui, ClearMutesDuringASoloLeavesTheMutesAlone) {
    muteChannel(2);
    soloChannel(5);
    take();
    h.set(clearMutes, true);
    EXPECT_EQ(take(), Sent{});
}

// The restored user mutes light the mute indicator again (it was off during the solo).
// clang-format off
TEST_F(HushkinGui, ClearSolosRestoresTheSavedMutesAndTheIndicator) {
    muteChannel(2);
    soloChannel(5);
    take();
    h.set(clearSolos, true);
    EXPECT_EQ(take(), (Sent{{soloActive, 0},
                            {solo(5), 0},
                            {mute(0), 0}, {mute(1), 0}, {mute(3), 0}, {mute(4), 0}, {mute(6), 0}, {mute(7), 0},
                            {muteActive, 1},
                            {0, 1}, {1, 1}, {3, 1}, {4, 1}, {6, 1}, {7, 1}}));
}
// clang-format on

// A channel that is both soloed and muted ends muted; on its way the solo opens it,
// so 1.0 and then 0.0 are sent in one notification.
TEST_F(HushkinGui, ASoloedAndMutedChannelIsOpenedThenClosed) {
    const float one = 1.0f;
    h.deliver(solo(1), 4, &one);
    h.deliver(mute(1), 4, &one);
    h.notify(1);
    EXPECT_EQ(take(), (Sent{{1, 1}, {1, 0}}));
    h.set(mute(1), 0.0f);
    take();
    h.notify(1);
    EXPECT_EQ(take(), (Sent{{1, 1}}));
}

// The first and the last channel behave like any other in every mute, solo and clear
// path: what a path sends for channels (a, b) at the edges equals, pin by pin, what it
// sends for two channels in the middle with the channels relabelled.
TEST(HushkinGuiChannels, TheEdgeChannelsBehaveLikeTheMiddleOnesInEveryPath) {
    struct Path {
        const char* name;
        void (*run)(kvx_test::GuiHarness&, int a, int b);
    };
    const Path paths[] = {
        {"mute", [](kvx_test::GuiHarness& g, int a, int) { act(g, mute(a), mutePress(a), 1.0f); }},
        {"mute, unmute",
         [](kvx_test::GuiHarness& g, int a, int) {
             act(g, mute(a), mutePress(a), 1.0f);
             act(g, mute(a), mutePress(a), 0.0f);
         }},
        {"solo, release",
         [](kvx_test::GuiHarness& g, int a, int) {
             act(g, solo(a), soloPress(a), 1.0f);
             act(g, solo(a), soloPress(a), 0.0f);
         }},
        {"mute and solo one channel",
         [](kvx_test::GuiHarness& g, int a, int) {
             act(g, mute(a), mutePress(a), 1.0f);
             act(g, solo(a), soloPress(a), 1.0f);
         }},
        {"mute one, solo the other, unmute a third",
         [](kvx_test::GuiHarness& g, int a, int b) {
             act(g, mute(a), mutePress(a), 1.0f);
             act(g, solo(b), soloPress(b), 1.0f);
             act(g, mute(a), mutePress(a), 0.0f);
         }},
        {"mute two, clear mutes",
         [](kvx_test::GuiHarness& g, int a, int b) {
             act(g, mute(a), mutePress(a), 1.0f);
             act(g, mute(b), mutePress(b), 1.0f);
             g.set(clearMutes, true);
         }},
        {"mute one, solo the other, clear solos",
         [](kvx_test::GuiHarness& g, int a, int b) {
             act(g, mute(a), mutePress(a), 1.0f);
             act(g, solo(b), soloPress(b), 1.0f);
             g.set(clearSolos, true);
         }},
        {"solo two, release one, clear mutes",
         [](kvx_test::GuiHarness& g, int a, int b) {
             act(g, solo(a), soloPress(a), 1.0f);
             act(g, solo(b), soloPress(b), 1.0f);
             act(g, solo(a), soloPress(a), 0.0f);
             g.set(clearMutes, true);
         }},
    };
    // Values sent per pin, in order, with the channels of the pins relabelled.
    const auto perPin = [](const kvx_test::GuiHarness& g, const std::vector<int>& channelOf) {
        std::map<int32_t, std::vector<float>> sent;
        for (const auto& [pin, value] : g.sentFloats()) {
            int32_t label = pin;
            if (pin >= 0 && pin < 8) label = channelOf[static_cast<size_t>(pin)];
            if (pin >= 12 && pin < 44) label = 12 + 4 * channelOf[static_cast<size_t>((pin - 12) / 4)] + (pin - 12) % 4;
            sent[label].push_back(value);
        }
        return sent;
    };
    constexpr int middleA = 3, middleB = 5;
    const std::vector<int> identity{0, 1, 2, 3, 4, 5, 6, 7};
    for (const Path& path : paths) {
        kvx_test::GuiHarness middle("GUI_Hushkin8", u"HUSHKIN8");
        path.run(middle, middleA, middleB);
        const auto expected = perPin(middle, identity);
        for (const auto& [a, b] : {std::pair<int, int>{0, 7}, std::pair<int, int>{7, 0}}) {
            SCOPED_TRACE(std::string(path.name) + ", channels " + std::to_string(a) + " and " + std::to_string(b));
            kvx_test::GuiHarness edge("GUI_Hushkin8", u"HUSHKIN8");
            path.run(edge, a, b);
            std::vector<int> swapped = identity;  // a <-> middleA, b <-> middleB
            std::swap(swapped[static_cast<size_t>(a)], swapped[static_cast<size_t>(middleA)]);
            std::swap(swapped[static_cast<size_t>(b)], swapped[static_cast<size_t>(middleB)]);
            EXPECT_EQ(perPin(edge, swapped), expected);
        }
    }
}

TEST_F(HushkinGui, UnknownPinsAreRefused) {
    for (int32_t pin : {44, 45, -1, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(h.set(pin, 1.0f), gmpi::RESULT_FAIL);
    }
    EXPECT_EQ(take(), Sent{});
}

}  // namespace
