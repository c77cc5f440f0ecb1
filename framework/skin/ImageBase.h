// ImageBase: the base of the skinned graphics controls. A graphics GUI that is also a
// skinBitmap: it loads its skin image through the image cache when its image-name pin
// changes, turns the control's value (0..1) into a frame, draws and hit-tests the
// picture, answers tooltips from a hint, fills the host's context menu from an item
// list pin and reports the chosen id (followed by -1), and keeps two pointer-held
// outputs that a release clears.
//
// The concrete control stores the value and decides what the pointer does, through the
// virtual operations below, and registers every pin (these included) in its
// constructor, which fixes their indexes. It attaches onValuePin to its value pin and
// onImageNamePin to imageNamePin_, and calls updateFrame after every setValue.
//
// Every slot here turns exceptions (allocation failures while loading an image or
// building a mask) into RESULT_FAIL. [UI thread] only.
#pragma once

#include <cstdint>
#include <string>

#include "MpGuiGfxBase.h"
#include "MpGuiPin.h"
#include "SkinBitmap.h"
#include "StringGuiPin.h"

namespace gmpi_gui {

/// The base of skinned controls: loads, draws and hit-tests a skin image; the control keeps
/// the value and says what the pointer does. [UI thread] only.
class ImageBase : public MpGuiGfxBase, public skinBitmap {
public:
    /// [UI thread] The control registers every pin, these included, in its constructor.
    ImageBase() = default;

    /// [UI thread] The control's value, 0 to 1, which picks the frame drawn.
    virtual float getValue() = 0;
    /// [UI thread] Stores a value the pointer made; call updateFrame after it.
    virtual void setValue(float value) = 0;
    /// After each successful load, before the layout request.
    virtual void onImageLoaded() = 0;
    /// [UI thread] The tooltip text the GUI face's queryToolTip answers.
    virtual std::u16string getHint() = 0;
    /// [UI thread] The record's mouse response; responseNone without an image.
    virtual int32_t getMouseResponse();

    /// [UI thread] Items of menuItemsPin_ in order, at most maxContextItems of them: a text starting
    /// with "----" or ">>>>" is added with flags 8, one starting with "<<<<" or "||||" is
    /// left out, any other with flags 0. A menu object without IContextItemSink gets none.
    int32_t fillContextMenu(float x, float y, gmpi::IMpUnknown* menu) noexcept override;
    /// [UI thread] Sends the id on menuSelectionPin_, then -1.
    int32_t contextItemChosen(int32_t selection) noexcept override;
    /// [UI thread] getHint in UTF-8; RESULT_UNSUPPORTED when it is empty or the object has no IString.
    int32_t queryToolTip(float x, float y, gmpi::IMpUnknown* text) noexcept override;

    /// [UI thread, in render] Draws the current frame of the image, or the placeholder.
    int32_t render(gmpi::IMpUnknown* context) noexcept override;
    /// [UI thread] Not captured: -1. Else releases the capture and clears both pointer-held outputs.
    int32_t onPointerUp(int32_t flags, Point point) noexcept override;
    /// [UI thread] hintPin_ in UTF-8, empty or not; RESULT_FAIL when the object has no IString.
    int32_t queryToolTip(Point point, gmpi::IMpUnknown* text) noexcept override;

    /// [UI thread] Replaces the image; a null or empty name leaves the control with its placeholder.
    void loadImage(const char* nameUtf8);
    /// [UI thread] selectFrame(getValue()), and a redraw when the frame changed.
    void updateFrame();

    /// A range list can name 2^31 items, more than a menu can show or this thread walk.
    static constexpr int32_t maxContextItems = 10000;

protected:
    /// [UI thread] The handler to register imageNamePin_ with: loads the named image.
    void onImageNamePin(int32_t voice);
    /// [UI thread] The handler to register the control's value pin with: updateFrame.
    void onValuePin(int32_t voice);

    gmpi_sdk::StringGuiPin imageNamePin_;           ///< the skin image's name
    gmpi_sdk::StringGuiPin menuItemsPin_;           ///< the context menu's items, an item list
    gmpi_sdk::MpGuiPin<int32_t> menuSelectionPin_;  ///< the id of the item chosen, then -1
    gmpi_sdk::MpGuiPin<bool> mouseDownPin_;         ///< true while the pointer is held
    gmpi_sdk::StringGuiPin hintPin_;                ///< the tooltip text
    gmpi_sdk::MpGuiPin<bool> mouseDownPin2_;        ///< as mouseDownPin_
};

}  // namespace gmpi_gui
