// GUI_Hushkin8 through its interface: mute and solo sessions as whole sequences of what
// the GUI sends, in order. Pins: 0-7 gain(c), 8 muteActive, 9 clearMutes, 10 soloActive,
// 11 clearSolos, 12+4c mute(c), 13+4c mutePress(c), 14+4c solo(c), 15+4c soloPress(c).
#include <gtest/gtest.h>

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

TEST_F(HushkinGui, UnknownPinsAreRefused) {
    for (int32_t pin : {44, 45, -1, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(h.set(pin, 1.0f), gmpi::RESULT_FAIL);
    }
    EXPECT_EQ(take(), Sent{});
}

}  // namespace
