// GUI_Hushkin8, module "HUSHKIN8": the mute and solo logic of an eight-channel panel.
//
// Per channel a mute and a solo state (floats the panel shows and changes) and a press
// for each (bools); two global indicators (any mute, any solo), two clear presses, and
// eight output gains, 1.0 for an audible channel and 0.0 for a muted one. While any
// channel is soloed every other channel is shown muted; the user's own mutes are kept
// in savedMute_ and come back when the last solo is released.
//
// A value is "on" when it is not 0.0. Every pin write below is a pin assignment, sent
// to the host only when it changes the value, so the procedures assign freely.
#include <cstdint>
#include <utility>

#include "GuiRegistration.h"
#include "KvGuiInvisibleBase.h"
#include "MpGuiPin.h"
#include "RefCounted.h"

using namespace gmpi_sdk;

namespace {
constexpr int channelCount = 8;
bool on(float v) { return v != 0.0f; }
}  // namespace

class HushkinGui final : public RefCounted<KvGuiInvisibleBase> {
public:
    // Pins: 0-7 gain(c); 8 muteActive; 9 clearMutes; 10 soloActive; 11 clearSolos;
    // then per channel 12+4c mute(c), 13+4c mutePress(c), 14+4c solo(c), 15+4c soloPress(c).
    HushkinGui() { registerPins(std::make_integer_sequence<int, channelCount>()); }

private:
    struct Channel {
        MpGuiPin<float> mute;
        MpGuiPin<bool> mutePress;
        MpGuiPin<float> solo;
        MpGuiPin<bool> soloPress;
    };

    template <int... C>
    void registerPins(std::integer_sequence<int, C...>) {
        (registerGuiPin(gain_[C], &HushkinGui::onGain<C>), ...);
        registerGuiPin(muteActive_, &HushkinGui::onMuteActive);
        registerGuiPin(clearMutes_, &HushkinGui::onClearMutes);
        registerGuiPin(soloActive_, &HushkinGui::onSoloActive);
        registerGuiPin(clearSolos_, &HushkinGui::onClearSolos);
        (registerChannel<C>(), ...);
    }
    template <int C>
    void registerChannel() {
        registerGuiPin(channel_[C].mute, &HushkinGui::onMuteChanged<C>);
        registerGuiPin(channel_[C].mutePress, &HushkinGui::onMutePressed<C>);
        registerGuiPin(channel_[C].solo, &HushkinGui::onSoloChanged<C>);
        registerGuiPin(channel_[C].soloPress, &HushkinGui::onSoloPressed<C>);
    }

    bool allMutesOff() const {
        for (const auto& ch : channel_)
            if (ch.mute.getValue() != 0.0f) return false;
        return true;
    }
    bool allSolosOff() const {
        for (const auto& ch : channel_)
            if (ch.solo.getValue() != 0.0f) return false;
        return true;
    }
    void clearSaved(uint8_t (&flags)[channelCount]) {
        for (auto& f : flags) f = 0;
    }
    void restoreSavedMutes() {
        for (int c = 0; c < channelCount; ++c) channel_[c].mute = savedMute_[c] ? 1.0f : 0.0f;
    }

    // The gain ends at 0.0 when muted, else 1.0. A channel that is soloed and muted
    // at once is opened and then closed again: both values reach the host in one
    // notification, so a processor fed from this pin takes them at one sample.
    void updateGain(int c) {
        const Channel& ch = channel_[c];
        auto& gain = gain_[c];
        if (on(ch.solo) && gain.getValue() != 1.0f) gain = 1.0f;
        if (ch.solo.getValue() == 0.0f && ch.mute.getValue() == 0.0f && gain.getValue() != 1.0f) gain = 1.0f;
        if (on(ch.mute) && gain.getValue() != 0.0f) gain = 0.0f;
    }
    void updateAllGains() {
        for (int c = 0; c < channelCount; ++c) updateGain(c);
    }

    void muteUnsoloed() {
        if (!on(soloActive_)) return;
        for (auto& ch : channel_)
            if (ch.solo.getValue() == 0.0f) ch.mute = 1.0f;
    }

    void refreshMuteActive() {
        if (soloActive_.getValue() == 0.0f) {
            if (allMutesOff()) {
                muteActive_ = 0.0f;
                clearSaved(savedMute_);
            } else {
                muteActive_ = 1.0f;
            }
        }
        if (on(soloActive_)) muteActive_ = 0.0f;
    }

    void refreshSoloActive() {
        if (allSolosOff()) {
            soloActive_ = 0.0f;
            restoreSavedMutes();
            clearSaved(savedSolo_);
        } else {
            soloActive_ = 1.0f;
            muteUnsoloed();
        }
        if (on(soloActive_)) muteActive_ = 1.0f;
    }

    void restoreMutes() {
        if (!allSolosOff()) return;
        soloActive_ = 0.0f;
        clearSaved(savedSolo_);
        restoreSavedMutes();
        refreshMuteActive();
    }

    template <int C>
    void onGain(int32_t) {
        updateGain(C);
    }
    void onMuteActive(int32_t) { refreshMuteActive(); }
    void onSoloActive(int32_t) { refreshSoloActive(); }

    // Runs on every notification of the press, whatever its value.
    void onClearMutes(int32_t) {
        if (soloActive_.getValue() == 0.0f) {
            muteActive_ = 0.0f;
            for (int c = channelCount - 1; c >= 0; --c) channel_[c].mute = 0.0f;
            clearSaved(savedMute_);
        }
        if (on(soloActive_)) muteActive_ = 0.0f;
        updateAllGains();
    }

    void onClearSolos(int32_t) {
        soloActive_ = 0.0f;
        for (int c = channelCount - 1; c >= 0; --c) channel_[c].solo = 0.0f;
        clearSaved(savedSolo_);
        restoreSavedMutes();
        // The restored mutes decide the indicator: on when any of them is on.
        refreshMuteActive();
        updateAllGains();
    }

    template <int C>
    void onMuteChanged(int32_t) {
        refreshMuteActive();
        Channel& ch = channel_[C];
        if (on(ch.mute)) {
            ch.solo = 0.0f;
        } else {
            ch.solo = savedSolo_[C] ? 1.0f : 0.0f;
            // Unmuting a channel while solo is active adds it to the soloed channels.
            if (on(soloActive_)) ch.solo = 1.0f;
        }
    }

    template <int C>
    void onMutePressed(int32_t) {
        Channel& ch = channel_[C];
        if (on(muteActive_) && soloActive_.getValue() == 0.0f) savedMute_[C] = on(ch.mute) ? 1 : 0;
        if (allSolosOff()) {
            if (ch.mutePress.getValue() && on(ch.mute)) savedMute_[C] = 1;
            restoreMutes();
        }
        updateAllGains();
    }

    template <int C>
    void onSoloChanged(int32_t) {
        refreshSoloActive();
        Channel& ch = channel_[C];
        if (on(ch.solo)) {
            ch.mute = 0.0f;
            soloActive_ = 1.0f;
        }
        refreshMuteActive();
    }

    template <int C>
    void onSoloPressed(int32_t) {
        Channel& ch = channel_[C];
        if (ch.soloPress.getValue() && on(ch.solo)) savedSolo_[C] = 1;
        updateAllGains();
    }

    uint8_t savedMute_[channelCount] = {};
    uint8_t savedSolo_[channelCount] = {};
    MpGuiPin<float> gain_[channelCount];
    MpGuiPin<float> muteActive_;
    MpGuiPin<bool> clearMutes_;
    MpGuiPin<float> soloActive_;
    MpGuiPin<bool> clearSolos_;
    Channel channel_[channelCount];
};

namespace {
[[maybe_unused]] const bool registered = registerGui<HushkinGui>(u"HUSHKIN8");
}
