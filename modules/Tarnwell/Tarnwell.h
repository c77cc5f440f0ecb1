// Tarnwell: a choice display. It draws a rounded rectangle filled with a vertical
// gradient and the chosen entry's text centred on it, all looks coming from pins, and
// picks another entry from a popup menu opened by a plain click. It also publishes what
// the pointer does: a pressed flag, two values (0..1) dragged with modifiers, and a
// wheel that steps the choice.
//
// Pins: 0 hint, 1 bottomColour, 2 topColour, 3 itemText, 4 textColour, 5 fontFace (text);
// 6 fontSize (int); 7 position, 8 position2 (float); 9 choice (int); 10 itemList (text);
// 11 maxIndexOut (int); 12 pointerDown, 13 wheelModified (bool); 14 cornerRadius (int);
// 15 choiceText (text).
//
// Menus: each menu's completion acts on the menu it was opened with, whatever was
// opened after it, and does nothing to an instance that is gone by then (it only lets
// its menu go). The library keeps the latest menu in one shared slot, as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MpGuiGfxBase.h"
#include "MpGuiPin.h"
#include "StringGuiPin.h"

namespace gmpi {
struct IPopupMenu;
}

class Tarnwell final : public gmpi_gui::MpGuiGfxBase {
public:
    Tarnwell();

    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    int32_t onPointerDown(int32_t flags, Point point) noexcept override;
    int32_t onPointerMove(int32_t flags, Point point) noexcept override;
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;
    int32_t queryToolTip(Point point, gmpi::IMpUnknown* text) noexcept override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept override;
    using MpGuiGfxBase::queryToolTip;

private:
    void onRedraw(int32_t voice);
    void onRefresh(int32_t voice);
    void refreshChoice();
    void openChoiceMenu();
    void takeChoice(gmpi::IPopupMenu& menu);

    int32_t maxIndex_ = 0;
    // Menu completions hold a weak reference to this: one arriving after the instance
    // is gone finds it expired.
    std::shared_ptr<Tarnwell*> alive_;

    gmpi_sdk::StringGuiPin hint_;
    gmpi_sdk::StringGuiPin bottomColour_;
    gmpi_sdk::StringGuiPin topColour_;
    gmpi_sdk::StringGuiPin itemText_;
    gmpi_sdk::StringGuiPin textColour_;
    gmpi_sdk::StringGuiPin fontFace_;
    gmpi_sdk::MpGuiPin<int32_t> fontSize_;
    gmpi_sdk::MpGuiPin<float> position_;
    gmpi_sdk::MpGuiPin<float> position2_;
    gmpi_sdk::MpGuiPin<int32_t> choice_;
    gmpi_sdk::StringGuiPin itemList_;
    gmpi_sdk::MpGuiPin<int32_t> maxIndexOut_;
    gmpi_sdk::MpGuiPin<bool> pointerDown_;
    gmpi_sdk::MpGuiPin<bool> wheelModified_;
    gmpi_sdk::MpGuiPin<int32_t> cornerRadius_;
    gmpi_sdk::StringGuiPin choiceText_;
};
