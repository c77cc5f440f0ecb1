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

template <class T>
class HostRef {
public:
    HostRef() = default;
    explicit HostRef(gmpi_sdk::RefPtr<T> object) noexcept : ref_(std::move(object)) {}

    T* get() const noexcept { return ref_.get(); }
    explicit operator bool() const noexcept { return ref_.get() != nullptr; }
    // For create operations: releases what is held and hands out the slot the host fills.
    T** put() noexcept { return reinterpret_cast<T**>(ref_.put()); }

private:
    gmpi_sdk::RefPtr<T> ref_;
};

class SolidColorBrush : public HostRef<gmpi_gui_api::ISolidColorBrush> {
public:
    void setColor(const Color& colour) const;
};

class LinearGradientBrush : public HostRef<gmpi_gui_api::ILinearGradientBrush> {};

class GradientStopCollection : public HostRef<gmpi_gui_api::IGradientStopCollection> {};

// A brush argument of a draw call: either kind of brush, or none.
class BrushArg {
public:
    BrushArg(std::nullptr_t) noexcept {}
    BrushArg(const SolidColorBrush& brush) noexcept : brush_(brush.get()) {}
    BrushArg(const LinearGradientBrush& brush) noexcept : brush_(brush.get()) {}
    gmpi_gui_api::IBrush* get() const noexcept { return brush_; }

private:
    gmpi_gui_api::IBrush* brush_ = nullptr;
};

class TextFormat : public HostRef<gmpi_gui_api::ITextFormat> {
public:
    void setTextAlignment(int32_t alignment) const;
    void setParagraphAlignment(int32_t alignment) const;
};

class GeometrySink : public HostRef<gmpi_gui_api::IGeometrySink> {
public:
    void beginFigure(Point start, int32_t figureBegin = 0) const;  // 0: filled
    void addLine(Point end) const;
    void addArc(const ArcSegment& arc) const;
    void endFigure(int32_t figureEnd = 1) const;  // 1: closed
    void close() const;
};

class PathGeometry : public HostRef<gmpi_gui_api::IPathGeometry> {
public:
    GeometrySink open() const;
};

class BitmapPixels : public HostRef<gmpi_gui_api::IBitmapPixels> {
public:
    uint8_t* pixelData() const;  // null for a null wrapper
    int32_t rowStride() const;   // 0 for a null wrapper
    int32_t getPixelFormat() const;
};

class Bitmap : public HostRef<gmpi_gui_api::IBitmap> {
public:
    PixelSize getPixelSize() const;  // 0 x 0 for a null wrapper
    BitmapPixels accessPixels(int32_t flags) const;
};

class DrawingFactory : public HostRef<gmpi_gui_api::IDrawingFactory> {
public:
    DrawingFactory() = default;
    // Adopts the reference that getHostFactory or getFactory handed out.
    explicit DrawingFactory(gmpi_sdk::RefPtr<gmpi_gui_api::IDrawingFactory> factory) noexcept
        : HostRef(std::move(factory)) {}

    PathGeometry createPathGeometry() const;
    TextFormat createTextFormat(const char* familyUtf8, float size, int32_t weight = 400, int32_t style = 0,
                                int32_t stretch = 5) const;
    Bitmap loadImageFile(const char* pathUtf8) const;
};

class DrawingContext : public HostRef<gmpi_gui_api::IDrawingContext> {
public:
    // Asks the object render was given for the drawing context; null when it offers none.
    explicit DrawingContext(gmpi::IMpUnknown* surface);

    DrawingFactory getFactory() const;
    SolidColorBrush createSolidColorBrush(const Color& colour) const;
    GradientStopCollection createGradientStopCollection(const GradientStop* stops, uint32_t count) const;
    // A brush from two stops along the line start -> end, with opacity 1.0 and the
    // identity transform. The stop collection made for it is released before returning.
    LinearGradientBrush createLinearGradientBrush(const GradientStop& first, const GradientStop& second, Point start,
                                                  Point end) const;

    void drawRectangle(const Rect& rect, BrushArg brush, float strokeWidth) const;
    void fillRectangle(const Rect& rect, BrushArg brush) const;
    void fillGeometry(const PathGeometry& path, BrushArg brush) const;
    void drawBitmap(const Bitmap& bitmap, const Rect& destination, float opacity, int32_t interpolation,
                    const Rect& source) const;
    // UTF-16 text goes through the shared converter; the host gets the UTF-8 byte count.
    void drawText(std::u16string_view text, const TextFormat& format, const Rect& layout, BrushArg brush,
                  int32_t options = 0) const;
    void drawText(std::string_view utf8, const TextFormat& format, const Rect& layout, BrushArg brush,
                  int32_t options = 0) const;
    void pushAxisAlignedClip(const Rect& clip) const;
    void popAxisAlignedClip() const;
};

// Clips the drawing to a rectangle for as long as it lives.
class ClipScope {
public:
    ClipScope(const DrawingContext& context, const Rect& clip) : context_(context) {
        context_.pushAxisAlignedClip(clip);
    }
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
