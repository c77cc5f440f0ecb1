// Every named slot of the graphics interfaces sits at its number. A host built apart
// from this code calls by slot number, so a missing or extra placeholder would shift
// every slot after it without any other test noticing (the fakes share the headers).
// The slot is read from the member-function pointer as the Itanium C++ ABI (g++ and
// clang on Linux) represents it: 1 + the byte offset into the table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "DrawingInterfaces.h"
#include "HostInterfaces.h"
#include "ICompletionCallback.h"
#include "IMpGraphics.h"

namespace {

template <class C, class R, class... A>
ptrdiff_t slotOf(R (C::*member)(A...)) {
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } r;
    static_assert(sizeof(member) == sizeof(Representation), "an Itanium member-function pointer");
    std::memcpy(&r, &member, sizeof r);
    if ((r.pointer & 1) == 0) return -1;  // not virtual
    return static_cast<ptrdiff_t>((r.pointer - 1) / sizeof(void*));
}

struct Slot {
    const char* name;
    ptrdiff_t actual, expected;
};

#define SLOT(Interface, op, number) \
    Slot { #Interface "::" #op, slotOf(&Interface::op), number }

TEST(InterfaceSlots, EveryNamedSlotSitsAtItsNumber) {
    using namespace gmpi_gui_api;
    using gmpi::IGraphicsHost;
    using gmpi::IPopupMenu;
    using gmpi_gui::ICompletionCallback;
    const Slot slots[] = {
        SLOT(IMpGraphics4, measure, 3),
        SLOT(IMpGraphics4, arrange, 4),
        SLOT(IMpGraphics4, render, 5),
        SLOT(IMpGraphics4, onPointerDown, 6),
        SLOT(IMpGraphics4, onPointerMove, 7),
        SLOT(IMpGraphics4, onPointerUp, 8),
        SLOT(IMpGraphics4, hitTest, 9),
        SLOT(IMpGraphics4, queryToolTip, 10),
        SLOT(IMpGraphics4, hitTestFlags, 11),
        SLOT(IMpGraphics4, onMouseWheel, 12),
        SLOT(IMpGraphics4, setPointerOver, 13),
        SLOT(IMpGraphics4, getDrawArea, 14),
        SLOT(IDrawingContext, getFactory, 3),
        SLOT(IDrawingContext, createSolidColorBrush, 5),
        SLOT(IDrawingContext, createGradientStopCollection, 6),
        SLOT(IDrawingContext, createLinearGradientBrush, 7),
        SLOT(IDrawingContext, drawRectangle, 10),
        SLOT(IDrawingContext, fillRectangle, 11),
        SLOT(IDrawingContext, fillGeometry, 17),
        SLOT(IDrawingContext, drawBitmap, 18),
        SLOT(IDrawingContext, drawText, 19),
        SLOT(IDrawingContext, pushAxisAlignedClip, 22),
        SLOT(IDrawingContext, popAxisAlignedClip, 23),
        SLOT(IDrawingFactory, createPathGeometry, 3),
        SLOT(IDrawingFactory, createTextFormat, 4),
        SLOT(IDrawingFactory, loadImageFile, 6),
        SLOT(ISolidColorBrush, setColor, 4),
        SLOT(ITextFormat, setTextAlignment, 3),
        SLOT(ITextFormat, setParagraphAlignment, 4),
        SLOT(IPathGeometry, open, 4),
        SLOT(IGeometrySink, beginFigure, 3),
        SLOT(IGeometrySink, endFigure, 6),
        SLOT(IGeometrySink, close, 7),
        SLOT(IGeometrySink, addLine, 8),
        SLOT(IGeometrySink, addArc, 12),
        SLOT(IBitmap, getPixelSize, 7),
        SLOT(IBitmap, accessPixels, 8),
        SLOT(IBitmapPixels, pixelData, 3),
        SLOT(IBitmapPixels, rowStride, 4),
        SLOT(IBitmapPixels, getPixelFormat, 5),
        SLOT(ICompletionCallback, notifyCompletion, 3),
        SLOT(IGraphicsHost, getHostFactory, 4),
        SLOT(IGraphicsHost, invalidateRect, 5),
        SLOT(IGraphicsHost, requestLayout, 6),
        SLOT(IGraphicsHost, setCapture, 7),
        SLOT(IGraphicsHost, getCapture, 8),
        SLOT(IGraphicsHost, releaseCapture, 9),
        SLOT(IGraphicsHost, createPopupMenu, 10),
        SLOT(IPopupMenu, appendItem, 3),
        SLOT(IPopupMenu, setMenuAlignment, 4),
        SLOT(IPopupMenu, showMenu, 5),
        SLOT(IPopupMenu, chosenItemId, 6),
    };
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

#undef SLOT

}  // namespace
