// DrawingContext: what a GUI's render draws through, on a canvas. The context works in
// the GUI's own panel units: (0, 0) is the origin it was made with (the GUI's top-left
// corner on the canvas) and one unit is the canvas's scale in pixels.
//
// The numbers the host defines for drawBitmap's interpolation mode: 0 nearest
// neighbour, any other value (the libraries pass 1) bilinear. The source rectangle is
// in the bitmap's pixels (null: the whole bitmap) and the destination in the context's
// units (null: the source's size at the origin); only the part of the source inside the
// bitmap is drawn, to the matching part of the destination, and filtering never reaches
// pixels outside the source rectangle (a frame of a strip never bleeds into its
// neighbour). The opacity is clamped to 0..1.
//
// drawRectangle strokes the rectangle's outline centred on its edges with mitred
// corners; a stroke width that is not above 0 draws nothing. drawText lays the UTF-8
// text out in the layout rectangle: wrapped at words to its width, aligned in it as the
// format says, drawn unclipped; text that is not valid UTF-8 has each bad byte shown as
// U+FFFD, and a zero byte ends it; at most 512 bytes of it are laid out (cut before a
// character, with a message), so no text costs a render more than a label does. Nested
// clips intersect; a pop without a push is ignored.
//
// A draw call whose brush, format, path or bitmap is null, not one of this host's live
// objects, or of the wrong kind is ignored with a message, and so is one with a
// rectangle or value that is not a number. Nothing a library passes puts the context
// into an error state.
#pragma once

#include <memory>
#include <string>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;

namespace kvxhost::graphics {

class DrawingFactory;

class DrawingContext final : public DrawingObject<gmpi_gui_api::IDrawingContext, ObjectKind::context> {
public:
    // Draws on target, scaled by scale, with (0, 0) at origin (in target units / scale).
    DrawingContext(std::shared_ptr<DrawingShared> shared, DrawingFactory& factory, cairo_surface_t* target,
                   double scale, gmpi::Point origin);

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t getFactory(gmpi_gui_api::IDrawingFactory** factory) noexcept override;
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t createSolidColorBrush(const gmpi_gui_api::Color* color,
                                  gmpi_gui_api::ISolidColorBrush** brush) noexcept override;
    int32_t createGradientStopCollection(const gmpi_gui_api::GradientStop* stops, uint32_t count,
                                         gmpi_gui_api::IGradientStopCollection** collection) noexcept override;
    int32_t createLinearGradientBrush(const gmpi_gui_api::LinearGradientBrushProperties* line,
                                      const gmpi_gui_api::BrushProperties* properties,
                                      gmpi_gui_api::IGradientStopCollection* stops,
                                      gmpi_gui_api::ILinearGradientBrush** brush) noexcept override;
    int32_t reservedSlot8() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot9() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t drawRectangle(const gmpi::Rect* rect, gmpi_gui_api::IBrush* brush, float strokeWidth,
                          gmpi::IMpUnknown* strokeStyle) noexcept override;
    int32_t fillRectangle(const gmpi::Rect* rect, gmpi_gui_api::IBrush* brush) noexcept override;
    int32_t reservedSlot12() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot13() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot14() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot15() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot16() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t fillGeometry(gmpi_gui_api::IPathGeometry* path, gmpi_gui_api::IBrush* brush,
                         gmpi_gui_api::IBrush* opacityBrush) noexcept override;
    int32_t drawBitmap(gmpi_gui_api::IBitmap* bitmap, const gmpi::Rect* destination, float opacity,
                       int32_t interpolation, const gmpi::Rect* source) noexcept override;
    int32_t drawText(const char* utf8, uint32_t byteCount, gmpi_gui_api::ITextFormat* format, const gmpi::Rect* layout,
                     gmpi_gui_api::IBrush* brush, int32_t options) noexcept override;
    int32_t reservedSlot20() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot21() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t pushAxisAlignedClip(const gmpi::Rect* clip) noexcept override;
    int32_t popAxisAlignedClip() noexcept override;

    // Clips pushed and not popped.
    int32_t clipDepth() const { return clipDepth_; }
    // Pops every clip still pushed (at the end of a render).
    void popAllClips();
    // Cairo's word for an error the context got into; empty while all is well.
    std::string error() const;

private:
    ~DrawingContext() override;
    // The pattern of the brush, or null with a message naming op.
    cairo_pattern_t* brush(const void* face, const char* op);
    void ignored(const char* op, const char* why);

    DrawingFactory& factory_;
    cairo_t* cr_;
    int32_t clipDepth_ = 0;
};

}  // namespace kvxhost::graphics
