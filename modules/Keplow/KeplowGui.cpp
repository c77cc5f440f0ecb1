#include "KeplowGui.h"

#include <algorithm>
#include <string>

#include "Colour.h"
#include "Drawing.h"
#include "ItemListIterator.h"
#include "KeplowKeys.h"
#include "KeplowMessages.h"

using namespace gmpi_gui;

namespace {
Color keyColour() { return colourFromBytes(20, 22, 20); }
Color pressedKeyColour() { return colourFromBytes(205, 176, 128); }
Color outlineColour() { return colourFromBytes(205, 176, 128); }
constexpr float outlineWidth = 0.67f;
}  // namespace

KeplowGui::KeplowGui() {
    registerGuiPin(octaveDown_, &KeplowGui::onOctaveDown);
    registerGuiPin(octaveUp_, &KeplowGui::onOctaveUp);
    registerGuiPin(noteNumber_, &KeplowGui::onNoteNumber);
    registerGuiPin(octaveOut_, &KeplowGui::onOctaveOut);
    registerGuiPin(rangeLabel_, &KeplowGui::onRangeLabel);
}

void KeplowGui::onOctaveDown(int32_t) {
    if (octaveDown_.getValue()) stepOctave(-1);
}

void KeplowGui::onOctaveUp(int32_t) {
    if (octaveUp_.getValue()) stepOctave(+1);
}

// A note written into the pin by the host is replaced at once by the computed one.
void KeplowGui::onNoteNumber(int32_t) { updateNote(); }

// An octave written into the pin by the host stays there until the next octave step.
void KeplowGui::onOctaveOut(int32_t) { updateNote(); }

void KeplowGui::onRangeLabel(int32_t) { updateLabel(); }

void KeplowGui::stepOctave(int32_t step) {
    octave_ = std::clamp(octave_ + step, 0, 9);
    octaveOut_ = octave_;
    updateLabel();
}

void KeplowGui::updateNote() { noteNumber_ = std::clamp(currentKey_ + 12 * octave_, 0, 127); }

void KeplowGui::updateLabel() {
    const std::u16string number = gmpi_sdk::ItemListIterator::decimal(octave_ - 2);
    rangeLabel_ = u"C" + number + u"      -      B" + number;
}

void KeplowGui::sendKeyMessage(bool pressed) {
    gmpi::IGuiHost2* const host = getHost();
    if (host == nullptr) return;
    const int32_t message[2] = {noteNumber_.getValue(), pressed ? 1 : 0};
    host->sendProcessorMessage(keplow::messageKey, static_cast<int32_t>(sizeof message), message);
}

int32_t KeplowGui::render(gmpi::IMpUnknown* surface) noexcept {
    return guarded([&]() -> int32_t {
        DrawingContext g{surface};
        if (!g) return gmpi::RESULT_OK;
        const float w = layoutRect().right - layoutRect().left;
        const float h = layoutRect().bottom - layoutRect().top;
        const float m = w * 0.14285715f;  // w / 7, the white key width

        // Each key gets brushes of its own, released before the next key is drawn.
        const auto drawKey = [&](const Rect& rect, int32_t key) {
            const auto body =
                g.createSolidColorBrush(keyPressed_[static_cast<size_t>(key)] ? pressedKeyColour() : keyColour());
            g.fillRectangle(rect, body);
            const auto outline = g.createSolidColorBrush(outlineColour());
            g.drawRectangle(rect, outline, outlineWidth);
        };
        for (int32_t i = 0; i < 7; ++i) drawKey(keplow::whiteKeyRect(i, m, h), keplow::whiteKeys[i]);
        for (int32_t j = 0; j < 5; ++j) drawKey(keplow::blackKeyRect(j, m), keplow::blackKeys[j]);
        return gmpi::RESULT_OK;
    });
}

int32_t KeplowGui::onPointerDown(int32_t flags, Point point) noexcept {
    return guarded([&]() -> int32_t {
        if ((flags & gmpi_gui_api::pointerPrimary) == 0) return gmpi::RESULT_OK;
        const int32_t key = keplow::keyAt(point.x - layoutRect().left, point.y - layoutRect().top);
        // A press beside every key (only possible right of a control wider than seven
        // keys) is not a key press: nothing changes and nothing is sent.
        if (key < 0) return gmpi::RESULT_OK;
        keyPressed_.fill(false);
        keyPressed_[static_cast<size_t>(key)] = true;
        currentKey_ = key;
        updateNote();
        sendKeyMessage(true);
        invalidate();
        setCapture();
        return 1;
    });
}

int32_t KeplowGui::onPointerUp(int32_t flags, Point) noexcept {
    return guarded([&]() -> int32_t {
        if ((flags & gmpi_gui_api::pointerPrimary) == 0) return gmpi::RESULT_FAIL;
        if (!isCaptured()) return gmpi::RESULT_OK;
        keyPressed_.fill(false);
        updateNote();  // the octave may have changed while the key was held
        sendKeyMessage(false);
        invalidate();
        releaseCapture();
        return gmpi::RESULT_OK;
    });
}
