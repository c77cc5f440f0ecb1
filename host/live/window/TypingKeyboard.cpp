/*
 * Turns key events into MIDI 1.0 note messages for the MidiSink. key() maps a letter to a semitone
 * through the keys string, adds 12 times the current octave and sends Note On. It records the note
 * in held_ under that semitone so the release sends Note Off for the same note. releaseAll() and
 * shown() read the same held_ slots, so every Note On is matched by exactly one Note Off.
 */
#include "TypingKeyboard.h"

#include <algorithm>
#include <cctype>

namespace kvxhost::live {

namespace {

// A letter's index in this string is its semitone, so the 13 letters need the 13 slots of held_.
constexpr const char* keys = "awsedftgyhujk";  // C, C#, D, ... C above, in semitones
constexpr int32_t lowestOctave = 0, highestOctave = 10;

char letterOf(const std::string& name) {
    // Only one-character names count, lowercased; names such as "Escape" give '\0', which
    // semitoneOf rejects before searching.
    return name.size() == 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(name[0]))) : '\0';
}

}  // namespace

int32_t TypingKeyboard::semitoneOf(const std::string& keyName) {
    const char letter = letterOf(keyName);
    if (letter == '\0') return -1;
    for (int32_t i = 0; keys[i] != '\0'; ++i)
        if (keys[i] == letter) return i;
    return -1;
}

bool TypingKeyboard::key(const KeyEvent& event) {
    if (event.modifiers.control || event.modifiers.alt) return false;
    const char letter = letterOf(event.name);
    // Octave keys are claimed on release and repeat too, so they never leak to other handlers;
    // only a fresh press steps.
    if (letter == 'z' || letter == 'x') {
        if (event.pressed && !event.repeat)
            octave_ = letter == 'z' ? std::max(lowestOctave, octave_ - 1) : std::min(highestOctave, octave_ + 1);
        return true;
    }
    const int32_t semitone = semitoneOf(event.name);
    if (semitone < 0) return false;
    int32_t& held = held_[static_cast<size_t>(semitone)];
    if (event.pressed) {
        // A repeat or a second press of a sounding key sends nothing, so a note never gets two
        // Note Ons.
        if (event.repeat || held >= 0) return true;
        const int32_t note = 12 * octave_ + semitone;
        // Octave 10: k (semitone 12) gives 132 and G# gives 128, both silent but still claimed; G
        // gives 127 and plays.
        if (note > 127) return true;
        held = note;
        send(0x90, note, velocity);
    } else if (held >= 0) {
        // Sends the stored note, not a recomputed one: a pressed at octave 5 (60), x to 6, release
        // sends Note Off 60.
        send(0x80, held, 0);
        held = -1;
    }
    return true;
}

void TypingKeyboard::releaseAll() {
    for (int32_t& held : held_) {
        if (held < 0) continue;
        send(0x80, held, 0);
        held = -1;
    }
}

namespace {

std::string noteName(int32_t note) {
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Middle C 60 gives "C" plus 60/12-1 = 4, "C4"; note 0 gives "C-1".
    return names[note % 12] + std::to_string(note / 12 - 1);
}

}  // namespace

std::string TypingKeyboard::shown() const {
    // The top is clamped to 127: at octave 10 this shows "C9..G9".
    std::string text = "keys a..k: " + noteName(12 * octave_) + ".." + noteName(std::min(127, 12 * octave_ + 12));
    std::string playing;
    for (const int32_t held : held_)
        if (held >= 0) playing += " " + noteName(held);
    return playing.empty() ? text : text + ", playing" + playing;
}

void TypingKeyboard::send(uint8_t status, int32_t note, int32_t value) {
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(note), static_cast<uint8_t>(value)};
    sink_.midi(bytes, 3);
}

}  // namespace kvxhost::live
