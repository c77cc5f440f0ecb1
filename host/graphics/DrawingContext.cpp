/*
 * Implements the drawing context a GUI renders through. Each call first checks its pointers and
 * numbers, then finds the host's live brush, path, bitmap or format in the shared object table. It
 * then builds a fresh Cairo path and source on the one cairo_t made at construction. Refusals go
 * to the shared log with RESULT_FAIL, so library input never puts the cairo_t into an error state.
 * Clip pushes and pops pair cairo_save with cairo_restore, counted in clipDepth_, so popAllClips
 * can unwind whatever a render left pushed. The context holds a reference on its factory from
 * construction until destruction.
 */
#include "DrawingContext.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Bitmap.h"
#include "Brushes.h"
#include "DrawingFactory.h"
#include "DrawingShared.h"
#include "PathGeometry.h"
#include "TextFormat.h"

namespace kvxhost::graphics {

namespace {

// A collection with more stops than this is refused before any stop is copied.
constexpr uint32_t maxGradientStops = 4096;
// Pango lays a paragraph out line by line, shaping again what is left of it for each
// line, so one long word costs the square of its length: 125000 characters took 18 s
// of CPU. A control's text is a label; what is laid out stops at this many bytes.
constexpr uint32_t maxTextBytes = 512;

// Null counts as not finite, so one call covers both the null check and the NaN check for every
// caller.
bool finiteRect(const gmpi::Rect* r) {
    return r != nullptr && std::isfinite(r->left) && std::isfinite(r->top) && std::isfinite(r->right) &&
           std::isfinite(r->bottom);
}

void rectanglePath(cairo_t* cr, const gmpi::Rect& r) {
    // Right is widened to double before subtracting, so the width is computed in double rather
    // than float.
    cairo_rectangle(cr, r.left, r.top, static_cast<double>(r.right) - r.left, static_cast<double>(r.bottom) - r.top);
}

}  // namespace

// The scale is applied before the translation, so origin is in panel units: with scale 2 and
// origin (10, 5), the point (0, 0) lands on pixel (20, 10).
DrawingContext::DrawingContext(std::shared_ptr<DrawingShared> shared, DrawingFactory& factory, cairo_surface_t* target,
                               double scale, gmpi::Point origin)
    : DrawingObject(std::move(shared)), factory_(factory), cr_(cairo_create(target)) {
    // This reference is kept for the context's lifetime and released in the destructor, so
    // factory_ stays valid for getFactory.
    factory_.addRef();
    cairo_scale(cr_, scale, scale);
    cairo_translate(cr_, origin.x, origin.y);
}

DrawingContext::~DrawingContext() {
    cairo_destroy(cr_);
    factory_.release();
}

// Only the drawing-context and unknown interfaces are served, and the caller gets a reference of
// its own.
int32_t DrawingContext::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (!(iid == gmpi::MP_IID_DRAWING_CONTEXT) && !(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
    *out = face();
    addRef();
    return gmpi::RESULT_OK;
}

void DrawingContext::ignored(const char* op, const char* why) {
    shared_->log->add(std::string(op) + " " + why + " is ignored");
}

// Resolves the face through the shared object table. The message tells a null face apart from one
// that is not a live brush.
cairo_pattern_t* DrawingContext::brush(const void* face, const char* op) {
    cairo_pattern_t* pattern = brushPattern(shared_->objects, face);
    if (pattern == nullptr) {
        ignored(op, face == nullptr ? "with no brush" : "with a brush that is not a live brush of this host");
    }
    return pattern;
}

int32_t DrawingContext::getFactory(gmpi_gui_api::IDrawingFactory** factory) noexcept {
    if (factory == nullptr) return gmpi::RESULT_FAIL;
    // This reference belongs to the caller, on top of the one the context keeps.
    factory_.addRef();
    *factory = factory_.face();
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::createSolidColorBrush(const gmpi_gui_api::Color* color,
                                              gmpi_gui_api::ISolidColorBrush** brush) noexcept {
    if (brush == nullptr) return gmpi::RESULT_FAIL;
    *brush = nullptr;
    if (color == nullptr) return gmpi::RESULT_FAIL;
    // Inside try because the method is noexcept: a failed allocation or construction leaves *brush
    // null and returns RESULT_FAIL instead of ending the program.
    try {
        *brush = (new SolidColorBrush(shared_, *color))->face();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::createGradientStopCollection(const gmpi_gui_api::GradientStop* stops, uint32_t count,
                                                     gmpi_gui_api::IGradientStopCollection** collection) noexcept {
    if (collection == nullptr) return gmpi::RESULT_FAIL;
    *collection = nullptr;
    // A null array is accepted only with a count of zero, which makes an empty collection.
    if ((stops == nullptr && count > 0) || count > maxGradientStops) {
        shared_->log->add("createGradientStopCollection with " + std::to_string(count) + " stops " +
                          (stops == nullptr ? "and no array" : "(above the limit)") + " refused");
        return gmpi::RESULT_FAIL;
    }
    try {
        *collection = (new GradientStopCollection(shared_, stops, count))->face();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::createLinearGradientBrush(const gmpi_gui_api::LinearGradientBrushProperties* line,
                                                  const gmpi_gui_api::BrushProperties* properties,
                                                  gmpi_gui_api::IGradientStopCollection* stops,
                                                  gmpi_gui_api::ILinearGradientBrush** brush) noexcept {
    if (brush == nullptr) return gmpi::RESULT_FAIL;
    *brush = nullptr;
    // The collection must be a live object of this host; a face from anywhere else finds nothing
    // and is refused.
    const auto* collection = findObject<GradientStopCollection>(shared_->objects, stops);
    if (line == nullptr || collection == nullptr) {
        shared_->log->add(std::string("createLinearGradientBrush refused: ") +
                          (line == nullptr ? "no start and end points" : "no live stop collection of this host"));
        return gmpi::RESULT_FAIL;
    }
    // Null properties stand for full opacity and no transform.
    const gmpi_gui_api::BrushProperties plain{1.0f, gmpi_gui_api::identityMatrix};
    try {
        *brush =
            (new LinearGradientBrush(shared_, *line, properties != nullptr ? *properties : plain, *collection))->face();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::drawRectangle(const gmpi::Rect* rect, gmpi_gui_api::IBrush* brushFace, float strokeWidth,
                                      gmpi::IMpUnknown*) noexcept {
    // Checked before the brush, so a NaN rectangle is reported as such even when the brush is bad
    // too.
    if (!finiteRect(rect) || !std::isfinite(strokeWidth)) {
        ignored("drawRectangle", "with a rectangle or stroke width that is not a number");
        return gmpi::RESULT_FAIL;
    }
    cairo_pattern_t* pattern = brush(brushFace, "drawRectangle");
    if (pattern == nullptr) return gmpi::RESULT_FAIL;
    // The brush is checked first, so a bad brush is still reported when a zero width would draw
    // nothing.
    if (strokeWidth <= 0.0f) return gmpi::RESULT_OK;
    // Starts a fresh path, so nothing left over from an earlier call is stroked too.
    cairo_new_path(cr_);
    rectanglePath(cr_, *rect);
    cairo_set_source(cr_, pattern);
    cairo_set_line_width(cr_, strokeWidth);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr_);
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::fillRectangle(const gmpi::Rect* rect, gmpi_gui_api::IBrush* brushFace) noexcept {
    if (!finiteRect(rect)) {
        ignored("fillRectangle", "with a rectangle that is not a number");
        return gmpi::RESULT_FAIL;
    }
    cairo_pattern_t* pattern = brush(brushFace, "fillRectangle");
    if (pattern == nullptr) return gmpi::RESULT_FAIL;
    cairo_new_path(cr_);
    rectanglePath(cr_, *rect);
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::fillGeometry(gmpi_gui_api::IPathGeometry* pathFace, gmpi_gui_api::IBrush* brushFace,
                                     gmpi_gui_api::IBrush*) noexcept {
    const auto* path = findObject<PathGeometry>(shared_->objects, pathFace);
    if (path == nullptr) {
        ignored("fillGeometry",
                pathFace == nullptr ? "with no path" : "with a path that is not a live path of this host");
        return gmpi::RESULT_FAIL;
    }
    cairo_pattern_t* pattern = brush(brushFace, "fillGeometry");
    if (pattern == nullptr) return gmpi::RESULT_FAIL;
    cairo_new_path(cr_);
    // appendTo refuses a path whose sink is still open, so a half-built geometry is never filled.
    if (!path->appendTo(cr_)) {
        ignored("fillGeometry", "with a path whose sink was not closed");
        return gmpi::RESULT_FAIL;
    }
    cairo_set_source(cr_, pattern);
    // Even-odd: a region enclosed twice, such as the inside of two nested circles, is left
    // unfilled.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr_);
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::drawBitmap(gmpi_gui_api::IBitmap* bitmapFace, const gmpi::Rect* destination, float opacity,
                                   int32_t interpolation, const gmpi::Rect* source) noexcept {
    auto* bitmap = findObject<Bitmap>(shared_->objects, bitmapFace);
    if (bitmap == nullptr) {
        ignored("drawBitmap",
                bitmapFace == nullptr ? "with no bitmap" : "with a bitmap that is not a live bitmap of this host");
        return gmpi::RESULT_FAIL;
    }
    const double bw = bitmap->width(), bh = bitmap->height();
    const gmpi::Rect whole{0.0f, 0.0f, static_cast<float>(bw), static_cast<float>(bh)};
    const gmpi::Rect src = source != nullptr ? *source : whole;
    const gmpi::Rect dst =
        destination != nullptr ? *destination : gmpi::Rect{0.0f, 0.0f, src.right - src.left, src.bottom - src.top};
    if (!finiteRect(&src) || !finiteRect(&dst) || std::isnan(opacity)) {
        ignored("drawBitmap", "with a rectangle or opacity that is not a number");
        return gmpi::RESULT_FAIL;
    }
    const double sw = static_cast<double>(src.right) - src.left, sh = static_cast<double>(src.bottom) - src.top;
    const double dw = static_cast<double>(dst.right) - dst.left, dh = static_cast<double>(dst.bottom) - dst.top;
    if (!(sw > 0 && sh > 0 && dw > 0 && dh > 0)) return gmpi::RESULT_OK;  // nothing to draw
    // The whole pixels the source touches, within the bitmap.
    const double fromX = std::max(0.0, std::floor(static_cast<double>(src.left)));
    const double fromY = std::max(0.0, std::floor(static_cast<double>(src.top)));
    const double toX = std::min(bw, std::ceil(static_cast<double>(src.right)));
    const double toY = std::min(bh, std::ceil(static_cast<double>(src.bottom)));
    if (!(toX > fromX && toY > fromY)) return gmpi::RESULT_OK;
    const auto ix = static_cast<int32_t>(fromX), iy = static_cast<int32_t>(fromY);
    const auto iw = static_cast<int32_t>(toX - fromX), ih = static_cast<int32_t>(toY - fromY);

    const bool nearest = interpolation == 0;
    cairo_surface_t* pixels = bitmap->drawable();
    // Filtering reads around each pixel: a part of the bitmap gets a surface of its own.
    const bool copied = !nearest && (ix != 0 || iy != 0 || iw != bitmap->width() || ih != bitmap->height());
    // Either way image holds its own reference, which is released after painting or on the refusal
    // below.
    cairo_surface_t* image = copied ? bitmap->part(ix, iy, iw, ih) : cairo_surface_reference(pixels);
    if (image == nullptr) {
        ignored("drawBitmap", "without memory for the source pixels");
        return gmpi::RESULT_FAIL;
    }
    // A copied part starts at bitmap pixel (fromX, fromY), so its pixel 0 stands for that pixel.
    const double imageX = copied ? fromX : 0.0, imageY = copied ? fromY : 0.0;
    const double sx = dw / sw, sy = dh / sh;
    // Example: a 10-pixel source drawn 20 units wide gives sx 2. A ratio outside this range is
    // refused here before Cairo sees it.
    if (!(sx > 1e-6 && sx < 1e6 && sy > 1e-6 && sy < 1e6)) {
        cairo_surface_destroy(image);
        ignored("drawBitmap", "scaling the source by more than a million or less than a millionth");
        return gmpi::RESULT_FAIL;
    }
    // Saved so that the clip, transform and source set below are undone by the restore, leaving
    // the GUI's own pushed clips as they were.
    cairo_save(cr_);
    // Only the destination part that the source's pixels inside the bitmap map to.
    const double left = dst.left + (std::max<double>(src.left, fromX) - src.left) * sx;
    const double top = dst.top + (std::max<double>(src.top, fromY) - src.top) * sy;
    const double right = dst.left + (std::min<double>(src.right, toX) - src.left) * sx;
    const double bottom = dst.top + (std::min<double>(src.bottom, toY) - src.top) * sy;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, left, top, right - left, bottom - top);
    cairo_clip(cr_);
    // Maps source pixels to destination units in three steps: move to dst's corner, scale by sx
    // and sy, then shift so src.left lands there. In the example the shift is imageX - src.left =
    // 10 - 10.5 = -0.5, because the part's pixel 0 is bitmap pixel 10.
    cairo_translate(cr_, dst.left, dst.top);
    cairo_scale(cr_, sx, sy);
    cairo_translate(cr_, imageX - src.left, imageY - src.top);
    cairo_set_source_surface(cr_, image, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr_);
    cairo_pattern_set_filter(pattern, nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // Pad repeats the part's edge pixels, so bilinear filtering at the clip's edge does not fade
    // towards transparent beyond the part.
    cairo_pattern_set_extend(pattern, nearest ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    // NaN was refused above; any other value outside 0..1 is clamped.
    cairo_paint_with_alpha(cr_, std::clamp<double>(opacity, 0.0, 1.0));
    cairo_restore(cr_);
    cairo_surface_destroy(image);
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::drawText(const char* utf8, uint32_t byteCount, gmpi_gui_api::ITextFormat* formatFace,
                                 const gmpi::Rect* layout, gmpi_gui_api::IBrush* brushFace, int32_t) noexcept {
    const auto* format = findObject<TextFormat>(shared_->objects, formatFace);
    if (format == nullptr) {
        ignored("drawText", formatFace == nullptr ? "with no text format"
                                                  : "with a text format that is not a live one of this host");
        return gmpi::RESULT_FAIL;
    }
    if (!finiteRect(layout)) {
        ignored("drawText", "with a layout rectangle that is not a number");
        return gmpi::RESULT_FAIL;
    }
    cairo_pattern_t* pattern = brush(brushFace, "drawText");
    if (pattern == nullptr) return gmpi::RESULT_FAIL;
    // With a valid format, layout and brush but no text, nothing is drawn and the call succeeds.
    if (utf8 == nullptr || byteCount == 0) return gmpi::RESULT_OK;
    // A zero byte inside the count ends the text there.
    auto length = static_cast<uint32_t>(strnlen(utf8, byteCount));
    if (length > maxTextBytes) {
        // Cut before a character, not inside one.
        uint32_t cut = maxTextBytes;
        while (cut > 0 && (static_cast<uint8_t>(utf8[cut]) & 0xc0) == 0x80) --cut;
        shared_->log->add("drawText with a text of " + std::to_string(length) + " bytes lays out the first " +
                          std::to_string(cut));
        length = cut;
    }
    // GLib replaces each invalid byte with U+FFFD, so the layout only ever gets valid UTF-8. This
    // copy is freed right after textLayout.
    gchar* valid = g_utf8_make_valid(utf8, static_cast<gssize>(length));
    if (valid == nullptr) return gmpi::RESULT_FAIL;

    shared_->fitTextContext(cr_);
    const double width = static_cast<double>(layout->right) - layout->left;
    const double height = static_cast<double>(layout->bottom) - layout->top;
    // The width is converted to Pango units and capped at a million units, so the product of about
    // 1.02e9 still fits in int32_t. A rectangle with no positive width gives 0.
    const int32_t wrapWidth = width > 0 ? static_cast<int32_t>(std::min(width, 1e6) * PANGO_SCALE) : 0;
    PangoLayout* text = shared_->textLayout(valid, format->font(), wrapWidth, format->textAlignment());
    g_free(valid);
    PangoRectangle logical{};
    pango_layout_get_extents(text, nullptr, &logical);
    const double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    double y = layout->top;
    // Example: a rectangle 20 high with text 14 high puts the top at layout->top + 6 for bottom
    // alignment and + 3 for middle. Text taller than the rectangle moves up past its top.
    if (format->paragraphAlignment() == TextFormat::bottom) y += height - textHeight;
    if (format->paragraphAlignment() == TextFormat::middle) y += (height - textHeight) / 2;

    cairo_new_path(cr_);
    // Pango draws the layout with its top-left corner at the current point.
    cairo_move_to(cr_, layout->left, y);
    cairo_set_source(cr_, pattern);
    pango_cairo_show_layout(cr_, text);
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::pushAxisAlignedClip(const gmpi::Rect* clip) noexcept {
    cairo_save(cr_);  // pushed even for a bad rectangle, so that its pop stays paired
    // Counted even on failure, to match the save above.
    ++clipDepth_;
    if (!finiteRect(clip)) {
        ignored("pushAxisAlignedClip", "with a rectangle that is not a number (nothing is clipped)");
        return gmpi::RESULT_FAIL;
    }
    cairo_new_path(cr_);
    rectanglePath(cr_, *clip);
    cairo_clip(cr_);
    return gmpi::RESULT_OK;
}

int32_t DrawingContext::popAxisAlignedClip() noexcept {
    // Without this check, a restore with no matching save would put the cairo_t into Cairo's error
    // state. Refusing it keeps the context usable.
    if (clipDepth_ == 0) {
        ignored("popAxisAlignedClip", "without a clip pushed");
        return gmpi::RESULT_FAIL;
    }
    --clipDepth_;
    cairo_restore(cr_);
    return gmpi::RESULT_OK;
}

void DrawingContext::popAllClips() {
    while (clipDepth_ > 0) popAxisAlignedClip();
}

std::string DrawingContext::error() const {
    // Cairo's status is sticky: once an operation fails, this reports it for the rest of the
    // context's life.
    const cairo_status_t status = cairo_status(cr_);
    return status == CAIRO_STATUS_SUCCESS ? std::string() : cairo_status_to_string(status);
}

}  // namespace kvxhost::graphics
