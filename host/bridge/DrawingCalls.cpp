// A drawn GUI's calls on kvxhost's graphics host, menus and drawing objects, made here on
// the thread that waits on the GUI's call (render, a pointer call): each argument as the
// GUI gave it, out-arguments starting from the GUI's value. The encoding of each slot is
// the one the bridge's DrawingProxies.cpp writes.
//
// Objects the GUI passes back arrive as the host's own pointers (or, for one the host
// never handed out, as a stranger), and the host's drawing services look them up as they
// do for a library in process.
#include <cstring>
#include <map>
#include <mutex>

#include "DrawingInterfaces.h"
#include "HostInterfaces.h"
#include "Peer.h"
#include "SharedMemory.h"

namespace kvxbridge {

namespace {

using namespace gmpi_gui_api;
using gmpi::Point;
using gmpi::Rect;

// A copy of locked pixels in the shared memory, until the GUI gives the lock back.
struct LockedCopy {
    // The copy's position in shared memory, which the bridge gets in the reply.
    uint64_t offset;
    // rowStride × height. It is 0 when the stride is not positive.
    uint64_t bytes;
    // Set from bit 2 of accessPixels' flags. Only a writable copy is written back into the host's
    // pixels in pixelsDone.
    bool writable;
};
// Guards lockedCopies, because accessPixels and pixelsDone can come on different waiting threads.
std::mutex lockedLock;
// An entry lives from accessPixels until the matching pixelsDone, keyed by the lock pointer the
// host's bitmap returned.
std::map<const void*, LockedCopy> lockedCopies;  // by the host's IBitmapPixels

template <class T>
const T* optional(Reader& in, T& value) noexcept {
    // Returns a pointer to the caller's storage, or null when the GUI passed null, so that storage
    // must outlive the call that uses the pointer.
    return in.getOptional(&value) ? &value : nullptr;
}

// The slot's result, then its out-object as the callee left it. `call` makes the call
// with the out-argument (null when the GUI passed null).
template <class T, class Make>
uint32_t answerObject(Peer& peer, bool nullOut, Writer& out, Kind kind, Make&& call) noexcept {
    // The out-pointer starts as untouchedMark, so after the call it can tell a callee that left it
    // alone from one that wrote any value, null included. The result goes out first and the
    // out-object second.
    T* made = static_cast<T*>(untouchedMark());
    const int32_t result = call(nullOut ? nullptr : &made);
    out.put(result);
    const bool touched = made != static_cast<T*>(untouchedMark());
    peer.putOut(out, touched, touched ? made : nullptr, kind);
    return statusDone;
}

// Each case reads its arguments in the order the bridge wrote them. Any slot not listed answers
// statusUnsupported.
uint32_t callGraphicsHost(Peer& peer, gmpi::IGraphicsHost* host, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        case 3: out.put(host->reservedSlot3()); return statusDone;
        case 4: {
            // The flag is nonzero when the GUI passed a null out-pointer.
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<gmpi::IMpUnknown>(peer, nullOut, out, kindDrawingFactory,
                                                  [&](gmpi::IMpUnknown** o) { return host->getHostFactory(o); });
        }
        case 5: {
            Rect rect{};
            out.put(host->invalidateRect(optional(in, rect)));
            return statusDone;
        }
        case 6: out.put(host->requestLayout()); return statusDone;
        case 7: out.put(host->setCapture()); return statusDone;
        case 8: {
            // captured starts at 0 and takes the GUI's value when one was sent. It is written back
            // even when the GUI passed null.
            int32_t captured = 0;
            const bool present = in.getOptional(&captured);
            const int32_t result = host->getCapture(present ? &captured : nullptr);
            out.put(result);
            out.put(captured);
            return statusDone;
        }
        case 9: out.put(host->releaseCapture()); return statusDone;
        case 10: {
            Rect rect{};
            // The rect is read before the null-out flag, following the order the bridge wrote the
            // slot.
            const Rect* at = optional(in, rect);
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<gmpi::IMpUnknown>(peer, nullOut, out, kindPopupMenu,
                                                  [&](gmpi::IMpUnknown** o) { return host->createPopupMenu(at, o); });
        }
        default: return statusUnsupported;
    }
}

uint32_t callPopupMenu(Peer& peer, gmpi::IPopupMenu* menu, const Frame& call, Reader& in, Writer& out,
                       Borrows& borrows) noexcept {
    switch (call.slot) {
        case 3: {
            const char* text = in.getText<char>();
            const auto id = in.get<int32_t>();
            const auto flags = in.get<int32_t>();
            out.put(menu->appendItem(text, id, flags));
            return statusDone;
        }
        case 4: out.put(menu->setMenuAlignment(in.get<int32_t>())); return statusDone;
        // The GUI's object argument is resolved through takeLent and recorded in borrows.
        case 5: out.put(menu->showMenu(peer.takeLent(in, borrows))); return statusDone;
        case 6: out.put(menu->chosenItemId()); return statusDone;
        default: return statusUnsupported;
    }
}

// An object argument of a drawing call: the host's own pointer, or what stands for one
// the host never handed out.
template <class T>
T* drawingObject(Peer& peer, Reader& in, Borrows& borrows) noexcept {
    // The static_cast assumes the lent object implements T's interface. What takeLent returns is
    // not checked against the kind.
    return static_cast<T*>(peer.takeLent(in, borrows));
}

uint32_t callContext(Peer& peer, IDrawingContext* context, const Frame& call, Reader& in, Writer& out,
                     Borrows& borrows) noexcept {
    switch (call.slot) {
        case 3: {
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<IDrawingFactory>(peer, nullOut, out, kindDrawingFactory,
                                                 [&](IDrawingFactory** o) { return context->getFactory(o); });
        }
        case 5: {
            Color colour{};
            const Color* given = optional(in, colour);
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<ISolidColorBrush>(peer, nullOut, out, kindSolidColorBrush, [&](ISolidColorBrush** o) {
                return context->createSolidColorBrush(given, o);
            });
        }
        case 6: {
            const auto count = in.get<uint32_t>();
            int64_t bytes = 0;
            const auto* stops = reinterpret_cast<const GradientStop*>(in.getBlock(&bytes));
            const bool nullOut = in.get<uint32_t>() != 0;
            // If any read ran past the frame, the call is skipped and statusTooLarge is answered
            // instead.
            if (!in.ok()) return statusTooLarge;
            return answerObject<IGradientStopCollection>(peer, nullOut, out, kindGradientStopCollection,
                                                         [&](IGradientStopCollection** o) {
                                                             return context->createGradientStopCollection(stops, count,
                                                                                                          o);
                                                         });
        }
        case 7: {
            LinearGradientBrushProperties line{};
            BrushProperties properties{};
            const auto* givenLine = optional(in, line);
            const auto* givenProperties = optional(in, properties);
            auto* stops = drawingObject<IGradientStopCollection>(peer, in, borrows);
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<ILinearGradientBrush>(peer, nullOut, out, kindLinearGradientBrush,
                                                      [&](ILinearGradientBrush** o) {
                                                          return context->createLinearGradientBrush(givenLine,
                                                                                                    givenProperties,
                                                                                                    stops, o);
                                                      });
        }
        case 10: {
            Rect rect{};
            const Rect* given = optional(in, rect);
            auto* brush = drawingObject<IBrush>(peer, in, borrows);
            const auto width = in.get<float>();
            // The stroke style is passed as a plain IMpUnknown, without a cast to a style
            // interface.
            gmpi::IMpUnknown* style = peer.takeLent(in, borrows);
            out.put(context->drawRectangle(given, brush, width, style));
            return statusDone;
        }
        case 11: {
            Rect rect{};
            const Rect* given = optional(in, rect);
            auto* brush = drawingObject<IBrush>(peer, in, borrows);
            out.put(context->fillRectangle(given, brush));
            return statusDone;
        }
        case 17: {
            auto* path = drawingObject<IPathGeometry>(peer, in, borrows);
            auto* brush = drawingObject<IBrush>(peer, in, borrows);
            // The third object goes to fillGeometry as a brush in its opacity position.
            auto* opacity = drawingObject<IBrush>(peer, in, borrows);
            out.put(context->fillGeometry(path, brush, opacity));
            return statusDone;
        }
        case 18: {
            auto* bitmap = drawingObject<IBitmap>(peer, in, borrows);
            Rect destination{}, source{};
            const Rect* givenDestination = optional(in, destination);
            const auto opacity = in.get<float>();
            const auto interpolation = in.get<int32_t>();
            // The source rect comes after opacity and interpolation, following the wire order
            // rather than the order of drawBitmap's parameters.
            const Rect* givenSource = optional(in, source);
            out.put(context->drawBitmap(bitmap, givenDestination, opacity, interpolation, givenSource));
            return statusDone;
        }
        case 19: {
            // byteCount from the GUI is the text length drawText gets. The block's own size in
            // bytes is not used.
            const auto byteCount = in.get<uint32_t>();
            int64_t bytes = 0;
            const auto* text = reinterpret_cast<const char*>(in.getBlock(&bytes));
            auto* format = drawingObject<ITextFormat>(peer, in, borrows);
            Rect layout{};
            const Rect* givenLayout = optional(in, layout);
            auto* brush = drawingObject<IBrush>(peer, in, borrows);
            const auto options = in.get<int32_t>();
            if (!in.ok()) return statusTooLarge;
            out.put(context->drawText(text, byteCount, format, givenLayout, brush, options));
            return statusDone;
        }
        case 22: {
            Rect clip{};
            out.put(context->pushAxisAlignedClip(optional(in, clip)));
            return statusDone;
        }
        case 23: out.put(context->popAxisAlignedClip()); return statusDone;
        case 4:
        case 8:
        case 9:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 20:
        case 21: {
            // Placeholders: called as the GUI called them, whatever they answer.
            using Placeholder = int32_t (IDrawingContext::*)() noexcept;
            // The two tables are parallel: slot 12 matches index 3 in slots and so calls
            // reservedSlot12. Every slot listed in the case labels appears in slots, so each of
            // them puts exactly one result.
            static const Placeholder placeholders[] = {
                &IDrawingContext::reservedSlot4,  &IDrawingContext::reservedSlot8,  &IDrawingContext::reservedSlot9,
                &IDrawingContext::reservedSlot12, &IDrawingContext::reservedSlot13, &IDrawingContext::reservedSlot14,
                &IDrawingContext::reservedSlot15, &IDrawingContext::reservedSlot16, &IDrawingContext::reservedSlot20,
                &IDrawingContext::reservedSlot21};
            static const uint32_t slots[] = {4, 8, 9, 12, 13, 14, 15, 16, 20, 21};
            for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
                if (slots[i] == call.slot) out.put((context->*placeholders[i])());
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

uint32_t callFactory(Peer& peer, IDrawingFactory* factory, const Frame& call, Reader& in, Writer& out,
                     Borrows& borrows) noexcept {
    switch (call.slot) {
        case 3: {
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<IPathGeometry>(peer, nullOut, out, kindPathGeometry,
                                               [&](IPathGeometry** o) { return factory->createPathGeometry(o); });
        }
        case 4: {
            const char* family = in.getText<char>();
            gmpi::IMpUnknown* collection = peer.takeLent(in, borrows);
            const auto weight = in.get<int32_t>();
            const auto style = in.get<int32_t>();
            const auto stretch = in.get<int32_t>();
            const auto size = in.get<float>();
            const char* locale = in.getText<char>();
            const bool nullOut = in.get<uint32_t>() != 0;
            // Both texts and the lent collection are read before this check, so no call is made
            // with a half-read frame.
            if (!in.ok()) return statusTooLarge;
            return answerObject<ITextFormat>(peer, nullOut, out, kindTextFormat, [&](ITextFormat** o) {
                return factory->createTextFormat(family, collection, weight, style, stretch, size, locale, o);
            });
        }
        case 5: out.put(factory->reservedSlot5()); return statusDone;
        case 6: {
            const char* path = in.getText<char>();
            const bool nullOut = in.get<uint32_t>() != 0;
            if (!in.ok()) return statusTooLarge;
            return answerObject<IBitmap>(peer, nullOut, out, kindBitmap,
                                         [&](IBitmap** o) { return factory->loadImageFile(path, o); });
        }
        default: return statusUnsupported;
    }
}

// Points come by value and an arc by optional pointer. Reserved slots are called and their answers
// returned as they are.
uint32_t callSink(IGeometrySink* sink, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        case 3: {
            const auto start = in.get<Point>();
            const auto begin = in.get<int32_t>();
            out.put(sink->beginFigure(start, begin));
            return statusDone;
        }
        case 4: out.put(sink->reservedSlot4()); return statusDone;
        case 5: out.put(sink->reservedSlot5()); return statusDone;
        case 6: out.put(sink->endFigure(in.get<int32_t>())); return statusDone;
        case 7: out.put(sink->close()); return statusDone;
        case 8: out.put(sink->addLine(in.get<Point>())); return statusDone;
        case 9: out.put(sink->reservedSlot9()); return statusDone;
        case 10: out.put(sink->reservedSlot10()); return statusDone;
        case 11: out.put(sink->reservedSlot11()); return statusDone;
        case 12: {
            ArcSegment arc{};
            out.put(sink->addArc(optional(in, arc)));
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

// accessPixels: the lock, then a copy of the pixels in the shared memory for the GUI to
// read and write in place (rowStride * height bytes: what the lock covers).
uint32_t accessPixels(Peer& peer, IBitmap* bitmap, Reader& in, Writer& out) noexcept {
    // The lock is made through the bitmap, then the pixels are copied into shared memory and the
    // copy is recorded. For example, stride 400 and height 100 give 40000 bytes. The reply is the
    // result, the lock as an out-object, then offset, bytes, stride, format and whether there is
    // data.
    const bool nullOut = in.get<uint32_t>() != 0;
    const auto flags = in.get<int32_t>();
    IBitmapPixels* pixels = static_cast<IBitmapPixels*>(untouchedMark());
    const int32_t result = bitmap->accessPixels(nullOut ? nullptr : &pixels, flags);
    const bool touched = pixels != static_cast<IBitmapPixels*>(untouchedMark());
    IBitmapPixels* lock = touched ? pixels : nullptr;
    uint64_t offset = 0, bytes = 0;
    int32_t stride = 0, format = 0;
    bool hasData = false;
    if (lock != nullptr) {
        stride = lock->rowStride();
        format = lock->getPixelFormat();
        const uint8_t* data = lock->pixelData();
        PixelSize size{0, 0};
        // getPixelSize's result is ignored. If it fails, size stays 0×0 and bytes becomes 0.
        bitmap->getPixelSize(&size);
        hasData = data != nullptr;
        bytes = stride > 0 ? static_cast<uint64_t>(stride) * size.height : 0;
        SharedMemory& memory = SharedMemory::instance();
        // Memory is allocated only when the lock has pixel data. Otherwise offset stays 0 and the
        // GUI gets no copy.
        if (hasData) offset = memory.allocate(bytes);
        if (offset != 0) {
            if (bytes > 0) std::memcpy(memory.at(offset), data, static_cast<size_t>(bytes));
            try {
                std::lock_guard<std::mutex> held(lockedLock);
                lockedCopies[lock] = LockedCopy{offset, bytes, (flags & 2) != 0};
            } catch (...) {
                // If recording the copy fails, the memory is released and offset is reset, so no
                // copy is left that pixelsDone could never free.
                memory.release(offset, bytes);
                offset = 0;
            }
        }
        if (offset == 0) hasData = false;  // no room for a copy: the GUI sees no pixels
    }
    out.put(result);
    peer.putOut(out, touched, lock, kindBitmapPixels);
    out.put<uint64_t>(offset);
    out.put<uint64_t>(bytes);
    out.put<int32_t>(stride);
    out.put<int32_t>(format);
    out.put<uint32_t>(hasData ? 1u : 0u);
    return statusDone;
}

// The GUI's last reference to a lock is about to go: what it wrote goes into the host's
// pixels, while the host's lock is still held.
uint32_t pixelsDone(IBitmapPixels* pixels, Reader& in, Writer& out) noexcept {
    // The entry is erased under the lock before the copy back, so a second pixelsDone for the same
    // lock finds nothing and answers RESULT_FAIL.
    in.get<uint64_t>();  // the bridge's word for where the copy is; this side's record decides
    in.get<uint64_t>();
    LockedCopy copy{};
    {
        std::lock_guard<std::mutex> held(lockedLock);
        const auto found = lockedCopies.find(pixels);
        if (found == lockedCopies.end()) {
            out.put<int32_t>(gmpi::RESULT_FAIL);
            return statusDone;
        }
        copy = found->second;
        lockedCopies.erase(found);
    }
    SharedMemory& memory = SharedMemory::instance();
    uint8_t* data = pixels->pixelData();
    if (copy.writable && data != nullptr && copy.bytes > 0)
        std::memcpy(data, memory.at(copy.offset), static_cast<size_t>(copy.bytes));
    // The copy's memory is released whether or not it was written back.
    memory.release(copy.offset, copy.bytes);
    out.put<int32_t>(gmpi::RESULT_OK);
    return statusDone;
}

}  // namespace

uint32_t dispatchDrawing(Peer& peer, const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept {
    // call.target holds the host's own address for the object, so the cast is chosen by the
    // frame's kind alone.
    void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(call.target));
    switch (static_cast<Kind>(call.kind)) {
        case kindGraphicsHost: return callGraphicsHost(peer, static_cast<gmpi::IGraphicsHost*>(object), call, in, out);
        case kindPopupMenu: return callPopupMenu(peer, static_cast<gmpi::IPopupMenu*>(object), call, in, out, borrows);
        case kindDrawingContext:
            return callContext(peer, static_cast<IDrawingContext*>(object), call, in, out, borrows);
        case kindDrawingFactory:
            return callFactory(peer, static_cast<IDrawingFactory*>(object), call, in, out, borrows);
        case kindSolidColorBrush: {
            auto* brush = static_cast<ISolidColorBrush*>(object);
            // A solid brush has two slots: 3 is a reserved slot, and 4 sets the colour from an
            // optional argument.
            if (call.slot == 3) {
                out.put(brush->reservedSlot3());
                return statusDone;
            }
            if (call.slot != 4) return statusUnsupported;
            Color colour{};
            out.put(brush->setColor(optional(in, colour)));
            return statusDone;
        }
        case kindTextFormat: {
            auto* format = static_cast<ITextFormat*>(object);
            if (call.slot != 3 && call.slot != 4) return statusUnsupported;
            const auto alignment = in.get<int32_t>();
            // Both slots read one int32. Slot 3 sets the text alignment and slot 4 the paragraph
            // alignment.
            out.put(call.slot == 3 ? format->setTextAlignment(alignment) : format->setParagraphAlignment(alignment));
            return statusDone;
        }
        case kindPathGeometry: {
            auto* path = static_cast<IPathGeometry*>(object);
            if (call.slot == 3) {
                out.put(path->reservedSlot3());
                return statusDone;
            }
            if (call.slot != 4) return statusUnsupported;
            const bool nullOut = in.get<uint32_t>() != 0;
            return answerObject<IGeometrySink>(peer, nullOut, out, kindGeometrySink,
                                               [&](IGeometrySink** o) { return path->open(o); });
        }
        case kindGeometrySink: return callSink(static_cast<IGeometrySink*>(object), call, in, out);
        case kindBitmap: {
            auto* bitmap = static_cast<IBitmap*>(object);
            switch (call.slot) {
                case 3: out.put(bitmap->reservedSlot3()); return statusDone;
                case 4: out.put(bitmap->reservedSlot4()); return statusDone;
                case 5: out.put(bitmap->reservedSlot5()); return statusDone;
                case 6: out.put(bitmap->reservedSlot6()); return statusDone;
                case 7: {
                    PixelSize size{};
                    const bool present = in.getOptional(&size);
                    // The size goes back even when the GUI passed null, in which case it is the
                    // zeroed default.
                    const int32_t result = bitmap->getPixelSize(present ? &size : nullptr);
                    out.put(result);
                    out.put(size);
                    return statusDone;
                }
                case 8: return accessPixels(peer, bitmap, in, out);
                default: return statusUnsupported;
            }
        }
        case kindBitmapPixels: {
            auto* pixels = static_cast<IBitmapPixels*>(object);
            // The done slot is tested first, so its frame never falls through to the stride or
            // format slots.
            if (call.slot == opPixelsDone) return pixelsDone(pixels, in, out);
            // The bridge answers these from the copy; asked all the same, they are served.
            if (call.slot == 4) {
                out.put(pixels->rowStride());
                return statusDone;
            }
            if (call.slot == 5) {
                out.put(pixels->getPixelFormat());
                return statusDone;
            }
            return statusUnsupported;
        }
        default: return statusUnsupported;
    }
}

}  // namespace kvxbridge
