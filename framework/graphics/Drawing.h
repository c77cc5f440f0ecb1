// The wrapper layer over the host's drawing objects, shared by every graphics GUI.
//
// Each wrapper is a value that holds one host object as an owned reference: copying it
// adds a reference, destroying or reassigning it releases one, and it may hold null.
// Create operations start from a null wrapper, let the host fill it and return it
// without looking at the result code, so a failed creation gives a null wrapper. A null
// wrapper is safe to use: operations on it do nothing (and answer null or zero), and a
// draw call is handed whatever the wrappers hold, null included, which the host ignores.
// Resources live until the last wrapper holding them goes, so a render that creates its
// resources as locals releases all of them on every way out.
//
// Everything here is [UI thread] and used within one render call, bitmaps excepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "DrawingInterfaces.h"
#include "DrawingTypes.h"
#include "RefPtr.h"

namespace gmpi_gui {

using gmpi_gui_api::ArcSegment;
using gmpi_gui_api::Color;
using gmpi_gui_api::GradientStop;
using gmpi_gui_api::PixelSize;
using gmpi_gui_api::Point;
using gmpi_gui_api::Rect;
using gmpi_gui_api::Size;

/// One owned reference to a host drawing object, or null: the base of every wrapper.
/// [UI thread] Like all of this header, used within one render call (bitmaps excepted).
template <class T>
class HostRef {
public:
    /// [UI thread] A null wrapper.
    HostRef() = default;
    /// [UI thread] Adopts a reference.
    explicit HostRef(gmpi_sdk::RefPtr<T> object) noexcept : ref_(std::move(object)) {}

    /// [UI thread] The host object, or null; the wrapper keeps its reference.
    T* get() const noexcept { return ref_.get(); }
    /// [UI thread] Whether an object is held.
    explicit operator bool() const noexcept { return ref_.get() != nullptr; }
    /// [UI thread] For create operations: releases what is held and hands out the slot the host fills.
    T** put() noexcept { return reinterpret_cast<T**>(ref_.put()); }

private:
    gmpi_sdk::RefPtr<T> ref_;
};

/// A brush of one colour (DrawingContext::createSolidColorBrush). [UI thread]
class SolidColorBrush : public HostRef<gmpi_gui_api::ISolidColorBrush> {
public:
    /// [UI thread] A new colour, in linear light.
    void setColor(const Color& colour) const;
};

/// A brush of a gradient (DrawingContext::createLinearGradientBrush). [UI thread]
class LinearGradientBrush : public HostRef<gmpi_gui_api::ILinearGradientBrush> {};

/// The stops of a gradient (DrawingContext::createGradientStopCollection). [UI thread]
class GradientStopCollection : public HostRef<gmpi_gui_api::IGradientStopCollection> {};

/// A brush argument of a draw call: either kind of brush, or none.
class BrushArg {
public:
    /// [UI thread] No brush: the draw call draws nothing.
    BrushArg(std::nullptr_t) noexcept {}
    /// [UI thread] A solid brush, held by the caller for the call.
    BrushArg(const SolidColorBrush& brush) noexcept : brush_(brush.get()) {}
    /// [UI thread] A gradient brush, held by the caller for the call.
    BrushArg(const LinearGradientBrush& brush) noexcept : brush_(brush.get()) {}
    /// [UI thread] The brush, not counted; null for none.
    gmpi_gui_api::IBrush* get() const noexcept { return brush_; }

private:
    gmpi_gui_api::IBrush* brush_ = nullptr;
};

/// A font, size and alignment for drawText (DrawingFactory::createTextFormat). [UI thread]
class TextFormat : public HostRef<gmpi_gui_api::ITextFormat> {
public:
    /// [UI thread] 0 leading (left), 1 trailing (right), 2 centre, 3 justified.
    void setTextAlignment(int32_t alignment) const;
    /// [UI thread] 0 top, 1 bottom, 2 centre.
    void setParagraphAlignment(int32_t alignment) const;
};

/// The figures of a path being built (PathGeometry::open); close() ends it. [UI thread]
class GeometrySink : public HostRef<gmpi_gui_api::IGeometrySink> {
public:
    /// [UI thread] Starts a figure at `start`; 0: filled, 1: hollow.
    void beginFigure(Point start, int32_t figureBegin = 0) const;
    /// [UI thread] A straight line to `end`.
    void addLine(Point end) const;
    /// [UI thread] An elliptic arc (rotation in degrees, clockwise on screen).
    void addArc(const ArcSegment& arc) const;
    /// [UI thread] Ends the figure; 1: closed.
    void endFigure(int32_t figureEnd = 1) const;
    /// [UI thread] The path is complete; fill it only after this.
    void close() const;
};

/// A path of figures, filled by the even-odd rule (DrawingFactory::createPathGeometry).
/// [UI thread]
class PathGeometry : public HostRef<gmpi_gui_api::IPathGeometry> {
public:
    /// [UI thread] The sink that builds the path's figures.
    GeometrySink open() const;
};

/// Locked pixels of a bitmap (Bitmap::accessPixels), held while the wrapper lives.
/// [UI thread]
class BitmapPixels : public HostRef<gmpi_gui_api::IBitmapPixels> {
public:
    uint8_t* pixelData() const;  ///< [UI thread] the first row's bytes; null for a null wrapper
    int32_t rowStride() const;   ///< [UI thread] bytes from one row to the next; 0 for a null wrapper
    /// [UI thread] 1: 32-bit pixels, sRGB-encoded and premultiplied; 4: the same layout
    /// premultiplied in linear light; 0 for a null wrapper.
    int32_t getPixelFormat() const;
};

/// An image the host decoded (DrawingFactory::loadImageFile). [UI thread] It may be kept
/// past a render, by the control that loaded it.
class Bitmap : public HostRef<gmpi_gui_api::IBitmap> {
public:
    PixelSize getPixelSize() const;  ///< [UI thread] 0 x 0 for a null wrapper
    /// [UI thread] Locks the pixels for reading or writing, as `flags` says.
    BitmapPixels accessPixels(int32_t flags) const;
};

/// The host's factory of paths, text formats and images (DrawingContext::getFactory, or
/// the graphics host's). [UI thread]
class DrawingFactory : public HostRef<gmpi_gui_api::IDrawingFactory> {
public:
    /// [UI thread] A null factory.
    DrawingFactory() = default;
    /// [UI thread] Adopts the reference that getHostFactory or getFactory handed out.
    explicit DrawingFactory(gmpi_sdk::RefPtr<gmpi_gui_api::IDrawingFactory> factory) noexcept
        : HostRef(std::move(factory)) {}

    /// [UI thread] An empty path.
    PathGeometry createPathGeometry() const;
    /// [UI thread] A text format: weight 1 to 1000 (400 normal), style 0 normal, 1 oblique,
    /// 2 italic, stretch 1 to 9 (5 normal), size in panel units.
    TextFormat createTextFormat(const char* familyUtf8, float size, int32_t weight = 400, int32_t style = 0,
                                int32_t stretch = 5) const;
    /// [UI thread] An image file the host resolved (findResourcePath); null when it cannot
    /// be read or decoded.
    Bitmap loadImageFile(const char* pathUtf8) const;
};

/// What a render draws with: make one of the object render was given, then create brushes
/// and draw. [UI thread] Within the render call only.
class DrawingContext : public HostRef<gmpi_gui_api::IDrawingContext> {
public:
    /// [UI thread, in render] Asks the object render was given for the drawing context; null when it offers none.
    explicit DrawingContext(gmpi::IMpUnknown* surface);

    /// [UI thread, in render] The factory of paths, text formats and images.
    DrawingFactory getFactory() const;
    /// [UI thread, in render] A brush of one colour, in linear light.
    SolidColorBrush createSolidColorBrush(const Color& colour) const;
    /// [UI thread, in render] The stops of a gradient, taken in order of position.
    GradientStopCollection createGradientStopCollection(const GradientStop* stops, uint32_t count) const;
    /// A brush from two stops along the line start -> end, with opacity 1.0 and the
    /// identity transform. The stop collection made for it is released before returning.
    LinearGradientBrush createLinearGradientBrush(const GradientStop& first, const GradientStop& second, Point start,
                                                  Point end) const;

    /// [UI thread, in render] The rectangle's outline, `strokeWidth` units wide.
    void drawRectangle(const Rect& rect, BrushArg brush, float strokeWidth) const;
    /// [UI thread, in render] The rectangle filled.
    void fillRectangle(const Rect& rect, BrushArg brush) const;
    /// [UI thread, in render] A closed path filled.
    void fillGeometry(const PathGeometry& path, BrushArg brush) const;
    /// [UI thread, in render] `source` of the bitmap (pixels) into `destination` (units);
    /// interpolation 0 nearest neighbour, else bilinear.
    void drawBitmap(const Bitmap& bitmap, const Rect& destination, float opacity, int32_t interpolation,
                    const Rect& source) const;
    /// [UI thread, in render] Text laid out in `layout`. UTF-16 text goes through the shared
    /// converter; the host gets the UTF-8 byte count.
    void drawText(std::u16string_view text, const TextFormat& format, const Rect& layout, BrushArg brush,
                  int32_t options = 0) const;
    /// [UI thread, in render] UTF-8 text laid out in `layout`.
    void drawText(std::string_view utf8, const TextFormat& format, const Rect& layout, BrushArg brush,
                  int32_t options = 0) const;
    /// [UI thread, in render] Clips what follows to `clip`; balance each with a pop before
    /// render returns (ClipScope does).
    void pushAxisAlignedClip(const Rect& clip) const;
    /// [UI thread, in render] Ends the last clip pushed.
    void popAxisAlignedClip() const;
};

/// Clips the drawing to a rectangle for as long as it lives.
class ClipScope {
public:
    /// [UI thread, in render] Pushes the clip.
    ClipScope(const DrawingContext& context, const Rect& clip) : context_(context) {
        context_.pushAxisAlignedClip(clip);
    }
    /// [UI thread, in render] Pops it.
    ~ClipScope() { context_.popAxisAlignedClip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    const DrawingContext& context_;
};

// The forwarding operations are inline: a render is made of many of them.

inline void SolidColorBrush::setColor(const Color& colour) const {
    if (get() != nullptr) get()->setColor(&colour);
}

inline void TextFormat::setTextAlignment(int32_t alignment) const {
    if (get() != nullptr) get()->setTextAlignment(alignment);
}
inline void TextFormat::setParagraphAlignment(int32_t alignment) const {
    if (get() != nullptr) get()->setParagraphAlignment(alignment);
}

inline void GeometrySink::beginFigure(Point start, int32_t figureBegin) const {
    if (get() != nullptr) get()->beginFigure(start, figureBegin);
}
inline void GeometrySink::addLine(Point end) const {
    if (get() != nullptr) get()->addLine(end);
}
inline void GeometrySink::addArc(const ArcSegment& arc) const {
    if (get() != nullptr) get()->addArc(&arc);
}
inline void GeometrySink::endFigure(int32_t figureEnd) const {
    if (get() != nullptr) get()->endFigure(figureEnd);
}
inline void GeometrySink::close() const {
    if (get() != nullptr) get()->close();
}

inline GeometrySink PathGeometry::open() const {
    GeometrySink sink;
    if (get() != nullptr) get()->open(sink.put());
    return sink;
}

inline uint8_t* BitmapPixels::pixelData() const { return get() != nullptr ? get()->pixelData() : nullptr; }
inline int32_t BitmapPixels::rowStride() const { return get() != nullptr ? get()->rowStride() : 0; }
inline int32_t BitmapPixels::getPixelFormat() const { return get() != nullptr ? get()->getPixelFormat() : 0; }

inline PixelSize Bitmap::getPixelSize() const {
    PixelSize size{0, 0};
    if (get() != nullptr) get()->getPixelSize(&size);
    return size;
}
inline BitmapPixels Bitmap::accessPixels(int32_t flags) const {
    BitmapPixels pixels;
    if (get() != nullptr) get()->accessPixels(pixels.put(), flags);
    return pixels;
}

inline PathGeometry DrawingFactory::createPathGeometry() const {
    PathGeometry path;
    if (get() != nullptr) get()->createPathGeometry(path.put());
    return path;
}
inline TextFormat DrawingFactory::createTextFormat(const char* familyUtf8, float size, int32_t weight, int32_t style,
                                                   int32_t stretch) const {
    TextFormat format;
    if (get() != nullptr)
        get()->createTextFormat(familyUtf8, nullptr, weight, style, stretch, size, nullptr, format.put());
    return format;
}
inline Bitmap DrawingFactory::loadImageFile(const char* pathUtf8) const {
    Bitmap bitmap;
    if (get() != nullptr) get()->loadImageFile(pathUtf8, bitmap.put());
    return bitmap;
}

inline SolidColorBrush DrawingContext::createSolidColorBrush(const Color& colour) const {
    SolidColorBrush brush;
    if (get() != nullptr) get()->createSolidColorBrush(&colour, brush.put());
    return brush;
}
inline GradientStopCollection DrawingContext::createGradientStopCollection(const GradientStop* stops,
                                                                           uint32_t count) const {
    GradientStopCollection collection;
    if (get() != nullptr) get()->createGradientStopCollection(stops, count, collection.put());
    return collection;
}
inline void DrawingContext::drawRectangle(const Rect& rect, BrushArg brush, float strokeWidth) const {
    if (get() != nullptr) get()->drawRectangle(&rect, brush.get(), strokeWidth, nullptr);
}
inline void DrawingContext::fillRectangle(const Rect& rect, BrushArg brush) const {
    if (get() != nullptr) get()->fillRectangle(&rect, brush.get());
}
inline void DrawingContext::fillGeometry(const PathGeometry& path, BrushArg brush) const {
    if (get() != nullptr) get()->fillGeometry(path.get(), brush.get(), nullptr);
}
inline void DrawingContext::drawBitmap(const Bitmap& bitmap, const Rect& destination, float opacity,
                                       int32_t interpolation, const Rect& source) const {
    if (get() != nullptr) get()->drawBitmap(bitmap.get(), &destination, opacity, interpolation, &source);
}
inline void DrawingContext::pushAxisAlignedClip(const Rect& clip) const {
    if (get() != nullptr) get()->pushAxisAlignedClip(&clip);
}
inline void DrawingContext::popAxisAlignedClip() const {
    if (get() != nullptr) get()->popAxisAlignedClip();
}

}  // namespace gmpi_gui
