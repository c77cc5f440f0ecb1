// The host's drawing services as a drawn GUI in the bridge sees them: the graphics host,
// its popup menus, and the drawing context with the factory and every object they make.
// Each slot is one call to kvxhost's object, whose answer comes back as it was given;
// objects the GUI passes back (a brush to a draw call, stops to a gradient) go as the
// host's own pointers, so the host checks them against its live objects as it does in
// one process, and a pointer it never handed out arrives as a stranger it ignores.
//
// Locked pixels (IBitmap::accessPixels) are the one place where the library writes into
// the host's memory: kvxhost copies them into the shared memory, where pixelData points,
// and copies them back when the last reference to the lock is given back, before the
// host's lock is released (and the host draws the bitmap from the written pixels).
#include <cstring>

#include "HostProxies.h"

namespace kvxbridge {

namespace {

using namespace gmpi_gui_api;
using gmpi::Point;
using gmpi::Rect;

// Interfaces of the host with no slot of their own beyond IMpUnknown's.
template <class Face>
class BareProxy final : public Face, public Proxy {
public:
    using Proxy::Proxy;
    // BareProxy adds nothing to the IMpUnknown slots the macro supplies, so its objects are only
    // ever passed back to the host, as a gradient brush or a stop collection, and never called
    // beyond IMpUnknown.
    KVXBRIDGE_PROXY_UNKNOWN(Face)
};

// The slot numbers continue from 3, after IMpUnknown's, and count the reserved slots too. Each
// number must be the one kvxhost reads for that method, or the call lands on the wrong method
// there.
class GraphicsHostProxy final : public gmpi::IGraphicsHost, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IGraphicsHost)

    int32_t reservedSlot3() noexcept override { return callPlain(3); }
    // The leading flag is 1 when the caller passed no out pointer, so the other side knows no
    // object is wanted. sendForObject then reads the answer and fills out when there is one.
    int32_t getHostFactory(gmpi::IMpUnknown** out) noexcept override {
        Call call(peer(), address(), kind(), 4);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        return sendForObject(call, out);
    }
    int32_t invalidateRect(const Rect* rect) noexcept override { return withRect(5, rect); }
    int32_t requestLayout() noexcept override { return callPlain(6); }
    int32_t setCapture() noexcept override { return callPlain(7); }
    // The reply always carries the result and then the captured value, even when out is null. Both
    // are read in that order so the reader stays aligned, and out is written only when given.
    int32_t getCapture(int32_t* out) noexcept override {
        Call call(peer(), address(), kind(), 8);
        call.args().putOptional(out);
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        const auto captured = call.reply().get<int32_t>();
        if (out != nullptr) *out = captured;
        return result;
    }
    int32_t releaseCapture() noexcept override { return callPlain(9); }
    // The rect goes as an optional value and then the no-out flag. The order matches the argument
    // order of the slot, which is how the other side reads them.
    int32_t createPopupMenu(const Rect* rect, gmpi::IMpUnknown** out) noexcept override {
        Call call(peer(), address(), kind(), 10);
        call.args().putOptional(rect);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        return sendForObject(call, out);
    }

private:
    // This is shared by every slot that takes one optional rect. A failed send gives RESULT_FAIL,
    // and otherwise the reply's first int32 is the answer, passed on unchanged.
    int32_t withRect(uint32_t slot, const Rect* rect) noexcept {
        Call call(peer(), address(), kind(), slot);
        call.args().putOptional(rect);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
};

class PopupMenuProxy final : public gmpi::IPopupMenu, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IPopupMenu)

    int32_t appendItem(const char* text, int32_t id, int32_t flags) noexcept override {
        Call call(peer(), address(), kind(), 3);
        call.args().putText(text);
        call.args().put(id);
        call.args().put(flags);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t setMenuAlignment(int32_t alignment) noexcept override { return callPlain(4, alignment); }
    // The callback goes as a lent object of kindUnknown, as every object this file passes back
    // does. The host then receives it the way putLent encodes it, not as a bridge-side pointer.
    int32_t showMenu(gmpi::IMpUnknown* callback) noexcept override {
        Call call(peer(), address(), kind(), 5);
        peer().putLent(call.args(), callback, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t chosenItemId() noexcept override { return callPlain(6); }
};

class SolidColorBrushProxy final : public ISolidColorBrush, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(ISolidColorBrush)

    int32_t reservedSlot3() noexcept override { return callPlain(3); }
    // A null color is sent as an absent optional rather than dereferenced here.
    int32_t setColor(const Color* color) noexcept override {
        Call call(peer(), address(), kind(), 4);
        call.args().putOptional(color);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
};

class TextFormatProxy final : public ITextFormat, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(ITextFormat)

    int32_t setTextAlignment(int32_t alignment) noexcept override { return callPlain(3, alignment); }
    int32_t setParagraphAlignment(int32_t alignment) noexcept override { return callPlain(4, alignment); }
};

// Points and ints go by value through callPlain. The reserved slots are forwarded too, so their
// numbers keep the later slots (6 to 12) aligned with the host's.
class GeometrySinkProxy final : public IGeometrySink, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(IGeometrySink)

    int32_t beginFigure(Point start, int32_t figureBegin) noexcept override { return callPlain(3, start, figureBegin); }
    int32_t reservedSlot4() noexcept override { return callPlain(4); }
    int32_t reservedSlot5() noexcept override { return callPlain(5); }
    int32_t endFigure(int32_t figureEnd) noexcept override { return callPlain(6, figureEnd); }
    int32_t close() noexcept override { return callPlain(7); }
    int32_t addLine(Point end) noexcept override { return callPlain(8, end); }
    int32_t reservedSlot9() noexcept override { return callPlain(9); }
    int32_t reservedSlot10() noexcept override { return callPlain(10); }
    int32_t reservedSlot11() noexcept override { return callPlain(11); }
    // addArc has no callPlain form because the arc comes through a pointer. It is sent as an
    // optional value, so a null arc arrives as absent.
    int32_t addArc(const ArcSegment* arc) noexcept override {
        Call call(peer(), address(), kind(), 12);
        call.args().putOptional(arc);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
};

class PathGeometryProxy final : public IPathGeometry, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(IPathGeometry)

    int32_t reservedSlot3() noexcept override { return callPlain(3); }
    // This follows the same no-out flag and sendForObject pattern as the other creators. The sink
    // that comes back is a GeometrySinkProxy when makeDrawingProxy is given kindGeometrySink.
    int32_t open(IGeometrySink** sink) noexcept override {
        Call call(peer(), address(), kind(), 4);
        call.args().put<uint32_t>(sink == nullptr ? 1u : 0u);
        return sendForObject(call, sink);
    }
};

// The host's locked pixels, as a copy in the shared memory (see the top of this file).
class BitmapPixelsProxy final : public IBitmapPixels, public Proxy {
public:
    using Proxy::Proxy;
    // This proxy does not ask the host for its pixels on each call. Every answer comes from the
    // fields lockedAs fills in when accessPixels returns.
    KVXBRIDGE_PROXY_UNKNOWN(IBitmapPixels)

    // What accessPixels brought: where the copy is, its bytes, and the host's answers.
    void lockedAs(uint64_t offset, uint64_t bytes, int32_t stride, int32_t format, bool hasData) noexcept {
        // These are stored as kvxhost reported them. Nothing here checks that offset plus bytes
        // stays inside the shared memory.
        offset_ = offset;
        bytes_ = bytes;
        stride_ = stride;
        format_ = format;
        hasData_ = hasData;
    }
    // An offset of 0 means no copy: either none was made or the lock has already been given back.
    // So pixelData is null then, or when the host had no data. Otherwise, with an offset of 4096,
    // the pixels start at memory() + 4096.
    uint8_t* pixelData() noexcept override { return hasData_ && offset_ != 0 ? peer().memory() + offset_ : nullptr; }
    int32_t rowStride() noexcept override { return stride_; }
    int32_t getPixelFormat() noexcept override { return format_; }
    // This tells kvxhost, by opPixelsDone with the copy's offset and length, that the copy can go
    // back into the host's bitmap. It then clears offset_, so a second call sends nothing and
    // pixelData returns null from then on.
    void lastReference() noexcept override {
        // There is nothing to give back when lockedAs never set a copy, or when the copy was
        // already returned.
        if (offset_ == 0) return;
        Call call(peer(), address(), kind(), opPixelsDone);
        call.args().put<uint64_t>(offset_);
        call.args().put<uint64_t>(bytes_);
        call.send();
        offset_ = 0;
    }

private:
    // Zero is the "no copy" value that pixelData and lastReference both test.
    uint64_t offset_ = 0;
    uint64_t bytes_ = 0;
    int32_t stride_ = 0;
    int32_t format_ = 0;
    bool hasData_ = false;
};

// BitmapProxy reaches the host's bitmap; its accessPixels hands out a BitmapPixelsProxy as the
// lock.
class BitmapProxy final : public IBitmap, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(IBitmap)

    int32_t reservedSlot3() noexcept override { return callPlain(3); }
    int32_t reservedSlot4() noexcept override { return callPlain(4); }
    int32_t reservedSlot5() noexcept override { return callPlain(5); }
    int32_t reservedSlot6() noexcept override { return callPlain(6); }
    // This follows the same shape as getCapture: the reply holds the result, then the size. The
    // size is read even when no pointer was given, and written only into a non-null one.
    int32_t getPixelSize(PixelSize* size) noexcept override {
        Call call(peer(), address(), kind(), 7);
        call.args().putOptional(size);
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        const auto written = call.reply().get<PixelSize>();
        if (size != nullptr) *size = written;
        return result;
    }
    // The reply is read strictly in order. Its fields are the result, whether the host wrote its
    // out parameter, the owned object, then the copy's offset, byte count, stride, format and
    // whether there is data.
    int32_t accessPixels(IBitmapPixels** pixels, int32_t flags) noexcept override {
        Call call(peer(), address(), kind(), 8);
        // This tells the host whether the caller wants the pixels object back.
        call.args().put<uint32_t>(pixels == nullptr ? 1u : 0u);
        call.args().put(flags);
        // On a failed send, the caller's out pointer is cleared rather than left holding whatever
        // was there before.
        if (!call.send()) {
            if (pixels != nullptr) *pixels = nullptr;
            return gmpi::RESULT_FAIL;
        }
        Reader& reply = call.reply();
        const auto result = reply.get<int32_t>();
        // This records whether the host wrote its out pointer. Only then is *pixels set, so if the
        // host left it alone, the caller's value is left alone too.
        const bool touched = reply.get<uint32_t>() != 0;
        // This must be read before the copy fields, because the reply puts the object first.
        // Reading it later would shift every later field.
        gmpi::IMpUnknown* object = peer().takeOwned(reply);
        const auto offset = reply.get<uint64_t>();
        const auto bytes = reply.get<uint64_t>();
        const auto stride = reply.get<int32_t>();
        const auto format = reply.get<int32_t>();
        const bool hasData = reply.get<uint32_t>() != 0;
        // The lock is handed its copy's location only after the kind check. That check is what
        // makes the static_cast to BitmapPixelsProxy sound, and for any other proxy, or none, the
        // fields are just dropped.
        if (object != nullptr) {
            if (Proxy* proxy = peer().proxyOf(object); proxy != nullptr && proxy->kind() == kindBitmapPixels)
                static_cast<BitmapPixelsProxy*>(proxy)->lockedAs(offset, bytes, stride, format, hasData);
        }
        // When touched but with no object, *pixels becomes null, as the host's own answer was.
        if (pixels != nullptr && touched) *pixels = static_cast<IBitmapPixels*>(object);
        return result;
    }
};

// Each creator ends with the no-out flag and sendForObject, as the host's other creators here do.
class DrawingFactoryProxy final : public IDrawingFactory, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(IDrawingFactory)

    int32_t createPathGeometry(IPathGeometry** path) noexcept override {
        Call call(peer(), address(), kind(), 3);
        call.args().put<uint32_t>(path == nullptr ? 1u : 0u);
        return sendForObject(call, path);
    }
    // The arguments go out in their declared order. Texts go through putText and the font
    // collection goes as a lent object, so the other side must read them in this same order.
    int32_t createTextFormat(const char* family, gmpi::IMpUnknown* collection, int32_t weight, int32_t style,
                             int32_t stretch, float size, const char* locale, ITextFormat** format) noexcept override {
        Call call(peer(), address(), kind(), 4);
        call.args().putText(family);
        peer().putLent(call.args(), collection, kindUnknown);
        call.args().put(weight);
        call.args().put(style);
        call.args().put(stretch);
        call.args().put(size);
        call.args().putText(locale);
        call.args().put<uint32_t>(format == nullptr ? 1u : 0u);
        return sendForObject(call, format);
    }
    int32_t reservedSlot5() noexcept override { return callPlain(5); }
    // The path is sent as text. Whatever the file is, the bridge does not open it: the call goes
    // to the host with the path.
    int32_t loadImageFile(const char* path, IBitmap** bitmap) noexcept override {
        Call call(peer(), address(), kind(), 6);
        call.args().putText(path);
        call.args().put<uint32_t>(bitmap == nullptr ? 1u : 0u);
        return sendForObject(call, bitmap);
    }
};

// DrawingContextProxy covers every drawing call a GUI makes during render. Each one is a round
// trip, so the host draws in step with the GUI's calls.
class DrawingContextProxy final : public IDrawingContext, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(IDrawingContext)

    int32_t getFactory(IDrawingFactory** factory) noexcept override {
        Call call(peer(), address(), kind(), 3);
        call.args().put<uint32_t>(factory == nullptr ? 1u : 0u);
        return sendForObject(call, factory);
    }
    int32_t reservedSlot4() noexcept override { return callPlain(4); }
    int32_t createSolidColorBrush(const Color* color, ISolidColorBrush** brush) noexcept override {
        Call call(peer(), address(), kind(), 5);
        call.args().putOptional(color);
        call.args().put<uint32_t>(brush == nullptr ? 1u : 0u);
        return sendForObject(call, brush);
    }
    int32_t createGradientStopCollection(const GradientStop* stops, uint32_t count,
                                         IGradientStopCollection** collection) noexcept override {
        Call call(peer(), address(), kind(), 6);
        call.args().put(count);
        // The block's size is worked out in 64 bits, so count times sizeof(GradientStop) does not
        // overflow 32 bits. For 3 stops it is 3 * sizeof(GradientStop) bytes. A null stops array
        // sends an empty block, but count is still sent.
        call.args().putBlock(stops, stops != nullptr ? static_cast<int64_t>(count) * sizeof(GradientStop) : 0);
        call.args().put<uint32_t>(collection == nullptr ? 1u : 0u);
        return sendForObject(call, collection);
    }
    int32_t createLinearGradientBrush(const LinearGradientBrushProperties* line, const BrushProperties* properties,
                                      IGradientStopCollection* stops, ILinearGradientBrush** brush) noexcept override {
        Call call(peer(), address(), kind(), 7);
        call.args().putOptional(line);
        call.args().putOptional(properties);
        peer().putLent(call.args(), stops, kindUnknown);
        call.args().put<uint32_t>(brush == nullptr ? 1u : 0u);
        return sendForObject(call, brush);
    }
    int32_t reservedSlot8() noexcept override { return callPlain(8); }
    int32_t reservedSlot9() noexcept override { return callPlain(9); }
    // The stroke style can be null, and it goes through putLent like the brush, whatever it is.
    int32_t drawRectangle(const Rect* rect, IBrush* brush, float strokeWidth,
                          gmpi::IMpUnknown* strokeStyle) noexcept override {
        Call call(peer(), address(), kind(), 10);
        call.args().putOptional(rect);
        peer().putLent(call.args(), brush, kindUnknown);
        call.args().put(strokeWidth);
        peer().putLent(call.args(), strokeStyle, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t fillRectangle(const Rect* rect, IBrush* brush) noexcept override {
        Call call(peer(), address(), kind(), 11);
        call.args().putOptional(rect);
        peer().putLent(call.args(), brush, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t reservedSlot12() noexcept override { return callPlain(12); }
    int32_t reservedSlot13() noexcept override { return callPlain(13); }
    int32_t reservedSlot14() noexcept override { return callPlain(14); }
    int32_t reservedSlot15() noexcept override { return callPlain(15); }
    int32_t reservedSlot16() noexcept override { return callPlain(16); }
    // Every object argument here is lent. The path is the host's own geometry only when it came
    // from the host's factory, and a pointer it never handed out arrives as a stranger.
    int32_t fillGeometry(IPathGeometry* path, IBrush* brush, IBrush* opacityBrush) noexcept override {
        Call call(peer(), address(), kind(), 17);
        peer().putLent(call.args(), path, kindUnknown);
        peer().putLent(call.args(), brush, kindUnknown);
        peer().putLent(call.args(), opacityBrush, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    // The source rect is optional, so a null source is sent as absent, not as an empty rect.
    int32_t drawBitmap(IBitmap* bitmap, const Rect* destination, float opacity, int32_t interpolation,
                       const Rect* source) noexcept override {
        Call call(peer(), address(), kind(), 18);
        peer().putLent(call.args(), bitmap, kindUnknown);
        call.args().putOptional(destination);
        call.args().put(opacity);
        call.args().put(interpolation);
        call.args().putOptional(source);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t drawText(const char* utf8, uint32_t byteCount, ITextFormat* format, const Rect* layout, IBrush* brush,
                     int32_t options) noexcept override {
        Call call(peer(), address(), kind(), 19);
        call.args().put(byteCount);
        // Exactly byteCount bytes of the text are copied; no terminating zero is sent or required.
        // A null utf8 sends an empty block, with byteCount still written before it.
        call.args().putBlock(utf8, utf8 != nullptr ? static_cast<int64_t>(byteCount) : 0);
        peer().putLent(call.args(), format, kindUnknown);
        call.args().putOptional(layout);
        peer().putLent(call.args(), brush, kindUnknown);
        call.args().put(options);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t reservedSlot20() noexcept override { return callPlain(20); }
    int32_t reservedSlot21() noexcept override { return callPlain(21); }
    // The clip is sent here and taken off by popAxisAlignedClip. Pushes and pops reach the host in
    // the order the GUI makes them, so their pairing is the GUI's own.
    int32_t pushAxisAlignedClip(const Rect* clip) noexcept override {
        Call call(peer(), address(), kind(), 22);
        call.args().putOptional(clip);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t popAxisAlignedClip() noexcept override { return callPlain(23); }
};

}  // namespace

// A kind this file does not draw gives nullptr. So does a failed allocation: new can throw, and
// the catch keeps that from ending the noexcept function.
Proxy* makeDrawingProxy(Peer& peer, uint64_t address, Kind kind) noexcept {
    try {
        switch (kind) {
            case kindGraphicsHost: return new GraphicsHostProxy(peer, address, kind);
            case kindPopupMenu: return new PopupMenuProxy(peer, address, kind);
            case kindDrawingContext: return new DrawingContextProxy(peer, address, kind);
            case kindDrawingFactory: return new DrawingFactoryProxy(peer, address, kind);
            case kindSolidColorBrush: return new SolidColorBrushProxy(peer, address, kind);
            case kindLinearGradientBrush: return new BareProxy<ILinearGradientBrush>(peer, address, kind);
            case kindGradientStopCollection: return new BareProxy<IGradientStopCollection>(peer, address, kind);
            case kindTextFormat: return new TextFormatProxy(peer, address, kind);
            case kindPathGeometry: return new PathGeometryProxy(peer, address, kind);
            case kindGeometrySink: return new GeometrySinkProxy(peer, address, kind);
            case kindBitmap: return new BitmapProxy(peer, address, kind);
            // The pixels lock gets its own proxy class, which accessPixels later finds again
            // through proxyOf.
            case kindBitmapPixels: return new BitmapPixelsProxy(peer, address, kind);
            default: return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kvxbridge
