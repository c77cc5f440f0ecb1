// The host's drawing objects: the context handed to render, the factory behind it, and
// the brushes, stop collections, text formats, geometries and bitmaps they create.
// Only the context is reached by queryInterface; every other object comes out of a
// create operation, carrying one reference for the caller, and is used without a query.
//
// The libraries call only the named slots; every gap is a placeholder that nobody calls,
// so that each named slot sits at its number. Everything here is [UI thread], and
// within one render call except the factory's loadImageFile and the bitmaps.
#pragma once

#include <cstdint>

#include "DrawingTypes.h"
#include "IMpUnknown.h"

namespace gmpi_gui_api {

/// Both brush kinds are accepted wherever a brush argument stands.
struct IBrush : gmpi::IMpUnknown {
protected:
    ~IBrush() = default;
};

/// ISolidColorBrush:  3 placeholder, 4 setColor
struct ISolidColorBrush : IBrush {
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot3() noexcept = 0;
    /// [UI thread] A new colour, in linear light.
    virtual int32_t setColor(const Color* color) noexcept = 0;

protected:
    ~ISolidColorBrush() = default;
};

/// ILinearGradientBrush: no slot of its own is called.
struct ILinearGradientBrush : IBrush {
protected:
    ~ILinearGradientBrush() = default;
};

/// IGradientStopCollection: only handed to createLinearGradientBrush.
struct IGradientStopCollection : gmpi::IMpUnknown {
protected:
    ~IGradientStopCollection() = default;
};

/// ITextFormat:  3 setTextAlignment, 4 setParagraphAlignment (values are the host's)
struct ITextFormat : gmpi::IMpUnknown {
    /// [UI thread] 0 leading, 1 trailing, 2 centre, 3 justified (the numbers the drawing services define).
    virtual int32_t setTextAlignment(int32_t alignment) noexcept = 0;
    /// [UI thread] 0 top, 1 bottom, 2 centre (the numbers the drawing services define).
    virtual int32_t setParagraphAlignment(int32_t alignment) noexcept = 0;

protected:
    ~ITextFormat() = default;
};

/// IGeometrySink:  3 beginFigure, 4-5 placeholders, 6 endFigure, 7 close, 8 addLine,
///                 9-11 placeholders, 12 addArc
struct IGeometrySink : gmpi::IMpUnknown {
    virtual int32_t beginFigure(Point start, int32_t figureBegin) noexcept = 0;  ///< 0: a filled figure
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot4() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot5() noexcept = 0;
    virtual int32_t endFigure(int32_t figureEnd) noexcept = 0;  ///< 1: closed
    virtual int32_t close() noexcept = 0;                       ///< the path is complete
    /// [UI thread] A straight line to `end`.
    virtual int32_t addLine(Point end) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot9() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot10() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot11() noexcept = 0;
    /// [UI thread] An elliptic arc to the segment's point.
    virtual int32_t addArc(const ArcSegment* arc) noexcept = 0;

protected:
    ~IGeometrySink() = default;
};

/// IPathGeometry:  3 placeholder, 4 open (a sink that builds the path)
struct IPathGeometry : gmpi::IMpUnknown {
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot3() noexcept = 0;
    /// [UI thread] A sink that builds the path's figures.
    virtual int32_t open(IGeometrySink** sink) noexcept = 0;

protected:
    ~IPathGeometry() = default;
};

/// IBitmapPixels (locked pixels):  3 pixelData (first row), 4 rowStride (bytes),
///                                 5 getPixelFormat (a number the host defines)
struct IBitmapPixels : gmpi::IMpUnknown {
    /// [UI thread] The first row's bytes.
    virtual uint8_t* pixelData() noexcept = 0;
    /// [UI thread] Bytes from one row to the next.
    virtual int32_t rowStride() noexcept = 0;
    /// [UI thread] The pixel format: a number the host defines.
    virtual int32_t getPixelFormat() noexcept = 0;

protected:
    ~IBitmapPixels() = default;
};

/// IBitmap:  3-6 placeholders, 7 getPixelSize, 8 accessPixels (flags: 1 read, 3 read and write)
struct IBitmap : gmpi::IMpUnknown {
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot3() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot4() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot5() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot6() noexcept = 0;
    /// [UI thread] The size in pixels.
    virtual int32_t getPixelSize(PixelSize* size) noexcept = 0;
    /// [UI thread] Locks the pixels: flags 1 read, 3 read and write.
    virtual int32_t accessPixels(IBitmapPixels** pixels, int32_t flags) noexcept = 0;

protected:
    ~IBitmap() = default;
};

/// IDrawingFactory (from the context's getFactory or the graphics host's getHostFactory):
///   3 createPathGeometry, 4 createTextFormat, 5 placeholder, 6 loadImageFile (null when unreadable)
struct IDrawingFactory : gmpi::IMpUnknown {
    /// [UI thread] An empty path.
    virtual int32_t createPathGeometry(IPathGeometry** path) noexcept = 0;
    /// collection and locale are always null.
    virtual int32_t createTextFormat(const char* familyUtf8, gmpi::IMpUnknown* collection, int32_t weight,
                                     int32_t style, int32_t stretch, float size, const char* locale,
                                     ITextFormat** format) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot5() noexcept = 0;
    /// [UI thread] A decoded image file; null when it cannot be read.
    virtual int32_t loadImageFile(const char* pathUtf8, IBitmap** bitmap) noexcept = 0;

protected:
    ~IDrawingFactory() = default;
};

/// IDrawingContext:
///   3 getFactory, 4 placeholder, 5 createSolidColorBrush, 6 createGradientStopCollection,
///   7 createLinearGradientBrush, 8-9 placeholders, 10 drawRectangle, 11 fillRectangle,
///  12-16 placeholders, 17 fillGeometry, 18 drawBitmap, 19 drawText, 20-21 placeholders,
///  22 pushAxisAlignedClip, 23 popAxisAlignedClip
/// A draw call with a null brush, format, path or bitmap is ignored by the host.
struct IDrawingContext : gmpi::IMpUnknown {
    /// [UI thread, in render] The factory of paths, text formats and images.
    virtual int32_t getFactory(IDrawingFactory** factory) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot4() noexcept = 0;
    /// [UI thread, in render] A brush of one colour.
    virtual int32_t createSolidColorBrush(const Color* color, ISolidColorBrush** brush) noexcept = 0;
    /// [UI thread, in render] The stops of a gradient.
    virtual int32_t createGradientStopCollection(const GradientStop* stops, uint32_t count,
                                                 IGradientStopCollection** collection) noexcept = 0;
    /// [UI thread, in render] A gradient brush along a line.
    virtual int32_t createLinearGradientBrush(const LinearGradientBrushProperties* line,
                                              const BrushProperties* properties, IGradientStopCollection* stops,
                                              ILinearGradientBrush** brush) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot8() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot9() noexcept = 0;
    /// [UI thread, in render] A rectangle's outline; strokeStyle is always null.
    virtual int32_t drawRectangle(const Rect* rect, IBrush* brush, float strokeWidth,
                                  gmpi::IMpUnknown* strokeStyle) noexcept = 0;
    /// [UI thread, in render] A rectangle filled.
    virtual int32_t fillRectangle(const Rect* rect, IBrush* brush) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot12() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot13() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot14() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot15() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot16() noexcept = 0;
    /// [UI thread, in render] A path filled; opacityBrush is always null.
    virtual int32_t fillGeometry(IPathGeometry* path, IBrush* brush, IBrush* opacityBrush) noexcept = 0;
    /// [UI thread, in render] Part of a bitmap drawn into a rectangle.
    virtual int32_t drawBitmap(IBitmap* bitmap, const Rect* destination, float opacity, int32_t interpolation,
                               const Rect* source) noexcept = 0;
    /// [UI thread, in render] UTF-8 text laid out in a rectangle.
    virtual int32_t drawText(const char* utf8, uint32_t byteCount, ITextFormat* format, const Rect* layout,
                             IBrush* brush, int32_t options) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot20() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedSlot21() noexcept = 0;
    /// [UI thread, in render] Clips what follows to a rectangle.
    virtual int32_t pushAxisAlignedClip(const Rect* clip) noexcept = 0;
    /// [UI thread, in render] Ends the last clip pushed.
    virtual int32_t popAxisAlignedClip() noexcept = 0;

protected:
    ~IDrawingContext() = default;
};

}  // namespace gmpi_gui_api
