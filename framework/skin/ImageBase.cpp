/*
 * Implements ImageBase's GUI slots and image loading; each slot runs its body inside guarded.
 * loadImage takes the bitmap and its metadata from the shared image cache and works out the last
 * frame index from their heights. It then requests a layout and a redraw. The pin handlers and
 * updateFrame reuse selectFrame with the control's value. Menu items flow from menuItemsPin_
 * through contextFlags into the host's sink, and the chosen id goes out on menuSelectionPin_.
 */
#include "ImageBase.h"

#include <algorithm>
#include <limits>
#include <string>

#include "IString.h"
#include "InterfaceIds.h"
#include "ItemListIterator.h"
#include "RefPtr.h"
#include "SkinArithmetic.h"
#include "Utf16ToUtf8.h"

namespace gmpi_gui {

namespace {

// Clamps the length to the int32 maximum so that a huge string cannot give IString a negative
// size.
int32_t byteCount(const std::string& text) noexcept {
    return static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
}

// Sends utf8 into the IString the object offers; false when it offers none.
bool assignText(gmpi::IMpUnknown* object, const std::string& utf8) {
    if (object == nullptr) return false;
    gmpi_sdk::RefPtr<gmpi::IString> text;
    object->queryInterface(gmpi::MP_IID_STRING, text.put());
    if (!text) return false;
    text->assign(utf8.data(), byteCount(utf8));
    return true;
}

// The flags of a context item, or -1 for an item left out.
int32_t contextFlags(const std::u16string& text) noexcept {
    // A marker is four identical leading characters: "----Sep" gives 8, "<<<<x" gives -1, and
    // "--x" or "-+--x" gives 0.
    if (text.size() < 4 || !std::all_of(text.begin() + 1, text.begin() + 4, [&](char16_t c) { return c == text[0]; }))
        return 0;
    switch (text[0]) {
        case u'-':
        case u'>': return 8;
        case u'<':
        case u'|': return -1;
        default: return 0;
    }
}

}  // namespace

int32_t ImageBase::getMouseResponse() { return metadata_ != nullptr ? metadata_->mouseResponse : responseNone; }

int32_t ImageBase::fillContextMenu(float, float, gmpi::IMpUnknown* menu) noexcept {
    return guarded([&]() -> int32_t {
        if (menu == nullptr) return gmpi::RESULT_OK;
        gmpi_sdk::RefPtr<gmpi::IContextItemSink> sink;
        menu->queryInterface(gmpi::MP_IID_CONTEXT_ITEM_SINK, sink.put());
        if (!sink) return gmpi::RESULT_OK;
        gmpi_sdk::ItemListIterator it(menuItemsPin_.getValue());
        int32_t walked = 0;
        // walked ends the loop after maxContextItems entries, even when the list goes on.
        for (it.first(); it.valid() && walked < maxContextItems; it.next(), ++walked) {
            const int32_t flags = contextFlags(it.text());
            if (flags >= 0) sink->addContextItem(toUtf8(it.text()).c_str(), it.id(), flags);
        }
        return gmpi::RESULT_OK;
    });
}

int32_t ImageBase::contextItemChosen(int32_t selection) noexcept {
    return guarded([&]() -> int32_t {
        // Selection 5 sets the pin to 5 and then to -1. Selection -1 makes only one assignment.
        menuSelectionPin_ = selection;
        if (menuSelectionPin_.getValue() != -1) menuSelectionPin_ = -1;
        return gmpi::RESULT_OK;
    });
}

int32_t ImageBase::queryToolTip(float, float, gmpi::IMpUnknown* text) noexcept {
    return guarded([&]() -> int32_t {
        const std::u16string hint = getHint();
        // An empty hint answers without touching the text object, unlike the Point overload, which
        // sends hintPin_ even when it is empty.
        if (hint.empty()) return gmpi::RESULT_UNSUPPORTED;
        return assignText(text, toUtf8(hint)) ? gmpi::RESULT_OK : gmpi::RESULT_UNSUPPORTED;
    });
}

int32_t ImageBase::queryToolTip(Point, gmpi::IMpUnknown* text) noexcept {
    return guarded([&]() -> int32_t {
        return assignText(text, toUtf8(hintPin_.getValue())) ? gmpi::RESULT_OK : gmpi::RESULT_FAIL;
    });
}

int32_t ImageBase::render(gmpi::IMpUnknown* context) noexcept {
    return guarded([&]() -> int32_t {
        const DrawingContext g{context};
        if (!g) return gmpi::RESULT_OK;
        drawPicture(g, Point{0.0f, 0.0f});
        return gmpi::RESULT_OK;
    });
}

int32_t ImageBase::onPointerUp(int32_t, Point) noexcept {
    return guarded([&]() -> int32_t {
        // Without a capture, the pointer-held outputs are left as they are.
        if (!isCaptured()) return gmpi::RESULT_FAIL;
        releaseCapture();
        mouseDownPin_ = false;
        mouseDownPin2_ = false;
        return gmpi::RESULT_OK;
    });
}

void ImageBase::loadImage(const char* nameUtf8) {
    // Clearing comes before any early return, so a null name, an empty name or a failed cache
    // lookup shows the placeholder, not the old image.
    clearImage();
    if (nameUtf8 == nullptr || nameUtf8[0] == '\0') return;
    ImageCache::instance().getImage(bitmap_, getHost(), getGraphicsHost(), nameUtf8, &metadata_);
    if (!bitmap_ || metadata_ == nullptr) return;
    const uint32_t height = bitmap_.getPixelSize().height;
    const uint32_t frameHeight = metadata_->frameSize.height;
    // An image shorter than one frame still shows that one frame.
    lastFrame_ = frameHeight == 0 || height < frameHeight ? 0 : saturateInt32(int64_t{height / frameHeight} - 1);
    onImageLoaded();
    gmpi::IGraphicsHost* const host = getGraphicsHost();
    if (host != nullptr) host->requestLayout();
    // The frame is picked again against the new lastFrame_, since the old frame may be out of
    // range.
    if (selectFrame(getValue())) invalidate();
    invalidate();
}

void ImageBase::updateFrame() {
    if (selectFrame(getValue())) invalidate();
}

void ImageBase::onImageNamePin(int32_t) { loadImage(toUtf8(imageNamePin_.getValue()).c_str()); }

void ImageBase::onValuePin(int32_t) { updateFrame(); }

}  // namespace gmpi_gui
