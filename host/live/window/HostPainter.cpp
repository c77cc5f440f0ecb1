/*
 * Implements HostPainter on the graphics services' drawing context. Each call turns its 8-bit sRGB
 * colour into linear floats, makes a solid brush (and a text format or path geometry where
 * needed), draws, then releases what it made. A call whose brush, format or path cannot be made
 * draws nothing. The context is taken from the services at construction with the given origin, and
 * every clip still pushed on it is popped when the painter is destroyed. textWidth measures text
 * apart from any painter, with Pango in the same font name.
 */
#include "HostPainter.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "DrawingFactory.h"
#include "InterfaceIds.h"

namespace kvxhost::live {

namespace {

// The services take linear light and encode it to sRGB once; an 8-bit sRGB value so
// decoded comes back as the same byte.
gmpi_gui_api::Color linear(graphics::Rgba c) {
    // The standard sRGB decoding curve: linear below 0.04045, a 2.4 power above it. Byte 128 gives
    // 0.502, which decodes to about 0.216.
    const auto decode = [](uint8_t v) {
        const double e = v / 255.0;
        return static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
    };
    // Alpha is only scaled to 0..1 and not decoded, since it is not a light level.
    return {decode(c.r), decode(c.g), decode(c.b), static_cast<float>(c.a / 255.0)};
}

template <class T>
gmpi_sdk::RefPtr<T> adopt(T* object) {
    return gmpi_sdk::RefPtr<T>::adopt(object);
}

}  // namespace

HostPainter::HostPainter(graphics::GraphicsServices& services, graphics::Canvas& canvas, gmpi::Point origin)
    : services_(services), context_(services.newContext(canvas, origin)) {}

// Pops any clip a draw left on the context, so it does not carry over to the next user of the
// canvas.
HostPainter::~HostPainter() { context_->popAllClips(); }

void HostPainter::fill(const gmpi::Rect& rect, graphics::Rgba colour) {
    const gmpi_gui_api::Color c = linear(colour);
    gmpi_gui_api::ISolidColorBrush* brush = nullptr;
    context_->createSolidColorBrush(&c, &brush);
    // When no brush can be made the fill is skipped.
    if (brush == nullptr) return;
    context_->fillRectangle(&rect, brush);
    brush->release();
}

void HostPainter::outline(const gmpi::Rect& rect, graphics::Rgba colour, float width) {
    const gmpi_gui_api::Color c = linear(colour);
    gmpi_gui_api::ISolidColorBrush* brush = nullptr;
    context_->createSolidColorBrush(&c, &brush);
    if (brush == nullptr) return;
    context_->drawRectangle(&rect, brush, width, nullptr);
    brush->release();
}

void HostPainter::text(const gmpi::Rect& rect, const std::string& utf8, float size, graphics::Rgba colour,
                       Align align) {
    // Empty text returns before any brush or format is made.
    if (utf8.empty()) return;
    const gmpi_gui_api::Color c = linear(colour);
    gmpi_gui_api::ISolidColorBrush* brush = nullptr;
    context_->createSolidColorBrush(&c, &brush);
    gmpi_gui_api::ITextFormat* format = nullptr;
    // The format is made anew at each call's size and released below, so sizes can differ from
    // call to call.
    services_.factory().createTextFormat(hostFont, nullptr, 400, 0, 5, size, nullptr, &format);
    // If only one of brush and format was made nothing is drawn, but the one that exists is still
    // released below.
    if (brush != nullptr && format != nullptr) {
        format->setTextAlignment(align == Align::left ? 0 : align == Align::right ? 1 : 2);
        format->setParagraphAlignment(2);
        // Wide enough never to wrap: one line, clipped to the rectangle.
        const gmpi::Rect layout{rect.left, rect.top, align == Align::left ? rect.left + 100000.0f : rect.right,
                                rect.bottom};
        // The clip cuts off text that overruns the rectangle, including what the wide left-aligned
        // layout lets through; it is popped at once so later draws are not clipped.
        context_->pushAxisAlignedClip(&rect);
        context_->drawText(utf8.data(), static_cast<uint32_t>(utf8.size()), format, &layout, brush, 0);
        context_->popAxisAlignedClip();
    }
    if (format != nullptr) format->release();
    if (brush != nullptr) brush->release();
}

void HostPainter::polygon(const std::vector<gmpi::Point>& points, graphics::Rgba colour) {
    // Fewer than three points enclose no area, so nothing is drawn.
    if (points.size() < 3) return;
    gmpi_gui_api::IPathGeometry* path = nullptr;
    services_.factory().createPathGeometry(&path);
    if (path == nullptr) return;
    gmpi_gui_api::IGeometrySink* sink = nullptr;
    path->open(&sink);
    if (sink != nullptr) {
        sink->beginFigure(points[0], 0);
        // The figure runs from the first point through each following point in order.
        for (size_t i = 1; i < points.size(); ++i) sink->addLine(points[i]);
        sink->endFigure(1);
        sink->close();
        sink->release();
        const gmpi_gui_api::Color c = linear(colour);
        gmpi_gui_api::ISolidColorBrush* brush = nullptr;
        context_->createSolidColorBrush(&c, &brush);
        if (brush != nullptr) {
            context_->fillGeometry(path, brush, nullptr);
            brush->release();
        }
    }
    // The path is released whether or not its sink could be opened.
    path->release();
}

float textWidth(const std::string& utf8, float size) {
    // The Pango context is made on the first call and kept for every later one; hinting of
    // outlines and metrics is off, so widths scale smoothly with size instead of snapping to whole
    // pixels.
    static PangoContext* context = [] {
        PangoContext* made = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(made, options);
        cairo_font_options_destroy(options);
        return made;
    }();
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string(hostFont);
    // The size in units is set as an absolute size in Pango units, so the result is in the same
    // units.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    pango_font_description_free(font);
    g_object_unref(layout);
    // Pango units back to units: a width of 81920 at PANGO_SCALE 1024 is 80 units.
    return static_cast<float>(width) / PANGO_SCALE;
}

}  // namespace kvxhost::live
