// The computer's keyboard as a piano octave: which keys play which notes, and that every
// Note On gets its Note Off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TypingKeyboard.h"

namespace {

using kvxhost::live::KeyEvent;
using kvxhost::live::MidiSink;
using kvxhost::live::TypingKeyboard;

// Records each MIDI message as its own byte vector, so a test can compare the whole sequence sent.
struct Sent final : MidiSink {
    void midi(const uint8_t* bytes, int32_t size) override { messages.emplace_back(bytes, bytes + size); }
    std::vector<std::vector<uint8_t>> messages;
};

// A press carries the key's name in both string fields and no modifiers; a release leaves the
// second string empty.
KeyEvent press(const std::string& name, bool repeat = false) { return {true, repeat, name, name, {}}; }
KeyEvent release(const std::string& name) { return {false, false, name, "", {}}; }

// Note On is status 0x90 with velocity 100, and Note Off is 0x80 with velocity 0, both on the
// first MIDI channel.
std::vector<uint8_t> on(int note) { return {0x90, static_cast<uint8_t>(note), 100}; }
std::vector<uint8_t> off(int note) { return {0x80, static_cast<uint8_t>(note), 0}; }

TEST(TypingKeyboard, TwoRowsOfKeysAreAnOctaveFromMiddleC) {
    // Listed in semitone order, so the i-th key plays 60 + i: a is 60 and k, twelve keys on, is
    // 72.
    const char* keys[] = {"a", "w", "s", "e", "d", "f", "t", "g", "y", "h", "u", "j", "k"};
    Sent sent;
    TypingKeyboard keyboard(sent);
    // Each key's press and release are checked alone, and the record is cleared before the next
    // key.
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_TRUE(keyboard.key(press(keys[i])));
        EXPECT_TRUE(keyboard.key(release(keys[i])));
        ASSERT_EQ(sent.messages.size(), 2u);
        EXPECT_EQ(sent.messages[0], on(60 + i));
        EXPECT_EQ(sent.messages[1], off(60 + i));
        sent.messages.clear();
    }
    // Case does not matter; other keys and shortcuts are not the keyboard's.
    EXPECT_TRUE(keyboard.key(press("A")));
    EXPECT_EQ(sent.messages, std::vector<std::vector<uint8_t>>{on(60)});
    // Keys that play nothing return false, so the caller can handle them itself.
    EXPECT_FALSE(keyboard.key(press("q")));
    EXPECT_FALSE(keyboard.key(press("Return")));
    KeyEvent shortcut = press("s");
    shortcut.modifiers.control = true;
    // With control held, even a note key such as s is left to the caller as a shortcut.
    EXPECT_FALSE(keyboard.key(shortcut));
}

TEST(TypingKeyboard, ARepeatPlaysNothingAndAReleaseEndsTheNoteItsPressStarted) {
    Sent sent;
    TypingKeyboard keyboard(sent);
    keyboard.key(press("a"));
    keyboard.key(press("a", true));
    keyboard.key(press("x"));  // an octave up while a is held
    keyboard.key(release("x"));
    keyboard.key(release("a"));
    keyboard.key(press("a"));
    keyboard.key(release("a"));
    // The repeat adds nothing, and x changes the octave without sending a message. Releasing a
    // still ends 60, the note its press started, although the octave is now 6. The next press of a
    // plays 72.
    EXPECT_EQ(sent.messages, (std::vector<std::vector<uint8_t>>{on(60), off(60), on(72), off(72)}));
}

// A held z or x steps the octave once: its auto-repeat steps nothing, as a held note key
// plays nothing more. What the keys play shows as it changes.
TEST(TypingKeyboard, AHeldOctaveKeyStepsOnceAndTheKeysSayWhatTheyPlay) {
    Sent sent;
    TypingKeyboard keyboard(sent);
    // Octave 5 puts a on note 60, shown as C4; each step moves every key by 12.
    EXPECT_EQ(keyboard.shown(), "keys a..k: C4..C5");
    keyboard.key(press("x"));
    // Repeats are still taken as the keyboard's own (true), but they do not step the octave again.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(keyboard.key(press("x", true)));
    keyboard.key(release("x"));
    EXPECT_EQ(keyboard.octave(), 6);
    EXPECT_EQ(keyboard.shown(), "keys a..k: C5..C6");
    keyboard.key(press("z"));
    keyboard.key(press("z", true));
    keyboard.key(press("z", true));
    keyboard.key(release("z"));
    EXPECT_EQ(keyboard.octave(), 5);
    keyboard.key(press("a"));
    keyboard.key(press("e"));
    // Held notes are added to the text by name: a plays 60 (C4) and e plays 63 (D#4).
    EXPECT_EQ(keyboard.shown(), "keys a..k: C4..C5, playing C4 D#4");
    keyboard.releaseAll();
    EXPECT_EQ(keyboard.shown(), "keys a..k: C4..C5");
    // releaseAll sent a Note Off for each held note, and the text no longer lists any.
    EXPECT_EQ(sent.messages, (std::vector<std::vector<uint8_t>>{on(60), on(63), off(60), off(63)}));
}

TEST(TypingKeyboard, OctavesStopAtTheEndsAndNotesAbove127StaySilent) {
    Sent sent;
    TypingKeyboard keyboard(sent);
    // Only five steps lie below octave 5; the extra z presses leave it at 0, where a plays note 0.
    for (int i = 0; i < 12; ++i) keyboard.key(press("z"));
    EXPECT_EQ(keyboard.octave(), 0);
    keyboard.key(press("a"));
    keyboard.key(release("a"));
    for (int i = 0; i < 12; ++i) keyboard.key(press("x"));
    EXPECT_EQ(keyboard.octave(), 10);
    // At octave 10, a would play 120, so g plays 127, the highest MIDI note.
    keyboard.key(press("g"));  // 120 + 7
    keyboard.key(press("f"));  // 120 + 5
    keyboard.key(press("y"));  // 128: silent
    keyboard.key(press("k"));  // 132: silent
    keyboard.key(release("k"));
    keyboard.releaseAll();
    // Neither silent key sent anything on press or release. releaseAll ends 125 before 127, though
    // g was pressed first.
    EXPECT_EQ(sent.messages, (std::vector<std::vector<uint8_t>>{on(0), off(0), on(127), on(125), off(125), off(127)}));
    sent.messages.clear();
    keyboard.releaseAll();
    // Nothing is held after the first releaseAll, so a second one sends nothing.
    EXPECT_TRUE(sent.messages.empty());
}

}  // namespace
