/*
 * Groups the DrawingContext operations that take more than one step. The constructor asks the
 * render surface for its context, and getFactory and createLinearGradientBrush fill null wrappers
 * through put(). The UTF-16 drawText converts its text and forwards to the UTF-8 overload, which
 * passes the host a 32-bit byte count. With no context, each returns a null wrapper or does
 * nothing.
 */
#include "Drawing.h"

#include <limits>
#include <string>

#include "InterfaceIds.h"
#include "Utf16ToUtf8.h"

namespace gmpi_gui {

DrawingContext::DrawingContext(gmpi::IMpUnknown* surface) {
    // When the surface offers no context, the wrapper stays null.
    if (surface != nullptr) surface->queryInterface(gmpi::MP_IID_DRAWING_CONTEXT, reinterpret_cast<void**>(put()));
}

DrawingFactory DrawingContext::getFactory() const {
    DrawingFactory factory;
    if (get() != nullptr) get()->getFactory(factory.put());
    return factory;
}

LinearGradientBrush DrawingContext::createLinearGradientBrush(const GradientStop& first, const GradientStop& second,
                                                              Point start, Point end) const {
    LinearGradientBrush brush;
    // Checked first, so no stop collection is made without a context.
    if (get() == nullptr) return brush;
    const GradientStop stops[2] = {first, second};
    const GradientStopCollection collection = createGradientStopCollection(stops, 2);
    const gmpi_gui_api::LinearGradientBrushProperties line{start, end};
    const gmpi_gui_api::BrushProperties properties{1.0f, gmpi_gui_api::identityMatrix};
    get()->createLinearGradientBrush(&line, &properties, collection.get(), brush.put());
    return brush;  // the collection is released here; the brush keeps what it needs of it
}

void DrawingContext::drawText(std::u16string_view text, const TextFormat& format, const Rect& layout, BrushArg brush,
                              int32_t options) const {
    if (get() == nullptr) return;
    // Checked before converting, so a null context skips the UTF-8 copy.
    const std::string utf8 = toUtf8(text);
    drawText(std::string_view(utf8), format, layout, brush, options);
}

void DrawingContext::drawText(std::string_view utf8, const TextFormat& format, const Rect& layout, BrushArg brush,
                              int32_t options) const {
    if (get() == nullptr) return;
    // A text past 4 GiB is cut to what a 32-bit count can say.
    const size_t limit = std::numeric_limits<uint32_t>::max();
    // For example, a 10-byte text passes 10, and a length of 2^32 or more passes 4294967295.
    const auto count = static_cast<uint32_t>(utf8.size() < limit ? utf8.size() : limit);
    get()->drawText(utf8.data(), count, format.get(), &layout, brush.get(), options);
}

}  // namespace gmpi_gui
