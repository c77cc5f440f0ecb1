// TypingKeyboard: the computer's keyboard played as a piano, so that a patch can be played
// without a MIDI device. Two rows of letter keys are one octave and a note, as on a piano:
//
//     w e   t y u          C#  D#      F#  G#  A#
//    a s d f g h j k      C   D   E   F   G   A   B   C
//
// and z and x step the octave down and up (starting where a plays middle C, 60; from 0,
// where a plays 0, to 10, where a plays 120 and the keys above G, 127, stay silent). Letters are matched by
// the key's name whatever the case, so Shift and Caps Lock change nothing; keys held with
// Ctrl or Alt are left for shortcuts.
//
// A press sends Note On (0x90, note, velocity 100) on channel 1 and its release the Note
// Off (0x80, note, 0) of the note that press started, also after an octave step; a held
// key's auto-repeat sends nothing. releaseAll() ends every held note (the window lost the
// focus, so no release would come). [UI thread]
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "MidiSink.h"
#include "Window.h"

namespace kvxhost::live {

class TypingKeyboard {
public:
    static constexpr int32_t velocity = 100;

    explicit TypingKeyboard(MidiSink& sink) : sink_(sink) { held_.fill(-1); }

    // Plays the key; answers whether it was one of the keyboard's.
    bool key(const KeyEvent& event);
    void releaseAll();
    int32_t octave() const { return octave_; }
    // What the keys play, for the user to see: "keys a..k: C4..C5, playing C4 E4" (middle C
    // is C4).
    std::string shown() const;

    // The semitone above the octave's C a key plays (0 to 12), or -1.
    static int32_t semitoneOf(const std::string& keyName);

private:
    void send(uint8_t status, int32_t note, int32_t velocity);

    MidiSink& sink_;
    int32_t octave_ = 5;              // a plays 12 x octave: 60
    std::array<int32_t, 13> held_{};  // by semitone: the note its press started, or -1
};

}  // namespace kvxhost::live
