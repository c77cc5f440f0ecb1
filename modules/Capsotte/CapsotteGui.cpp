/*
 * Turns the learn pin into a learn request to the processor, and answers the processor's messages
 * by switching learning off or writing the learned note to both note pins. onNoteUpdate also
 * derives the note's name text from the note number.
 */
#include "CapsotteGui.h"

#include <cstring>
#include <string>

#include "CapsotteMessages.h"

CapsotteGui::CapsotteGui() {
    registerGuiPin(learn_, &CapsotteGui::onLearnRequest);
    registerGuiPin(note_, &CapsotteGui::onNoteUpdate);
    // Any notification of pin 2 also runs onLearnRequest, so writing the note there sends the
    // learn request again while learn_ is still non-zero.
    registerGuiPin(noteToProcessor_, &CapsotteGui::onLearnRequest);
    registerGuiPin(noteName_, &CapsotteGui::onNoteUpdate);
}

void CapsotteGui::onLearnRequest(int32_t) {
    // An ordered test, so that NaN counts as off.
    const float learn = learn_.getValue();
    if (!(learn < 0.0f || learn > 0.0f)) return;
    const int32_t on = 1;
    sendProcessorMessage(capsotte::messageLearnMode, sizeof on, &on);
}

void CapsotteGui::onNoteUpdate(int32_t) {
    noteToProcessor_ = note_.getValue();

    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int32_t note = note_.getValue();
    const int32_t inOctave = note % 12;  // negative for negative notes: no name
    // For note 61: 61 % 12 = 1 gives "C#" and 61 / 12 - 1 = 4, so the name is "C#4"; note -1 gives
    // no name and octave -1, so "-1".
    const int32_t octave = note / 12 - 1;
    std::string text = inOctave >= 0 ? names[inOctave] : "";
    text += std::to_string(octave);
    noteName_ = text;
}

int32_t CapsotteGui::processorMessage(int32_t id, int32_t size, const void* data) noexcept {
    if (id == capsotte::messageLearnEnded && size >= 1) {
        const float learn = learn_.getValue();
        if (learn < 0.0f || learn > 0.0f) learn_ = 0.0f;
    } else if (id == capsotte::messageLearnedNote && size >= 4 && data != nullptr) {
        int32_t note = 0;
        std::memcpy(&note, data, sizeof note);
        // Only the pins are written; the note name follows when the host delivers pin 1.
        note_ = note;
        noteToProcessor_ = note;
    }
    return 0;
}
