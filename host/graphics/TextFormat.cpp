/*
 * Builds a Pango font description from the constructor's arguments, freeing it in the destructor,
 * and keeps the two alignments its setters validate.
 */
#include "TextFormat.h"

#include <pango/pango.h>
#include <algorithm>

namespace kvxhost::graphics {

TextFormat::TextFormat(std::shared_ptr<DrawingShared> shared, const char* family, int32_t weight, int32_t style,
                       int32_t stretch, float size)
    : DrawingObject(std::move(shared)), font_(pango_font_description_new()) {
    pango_font_description_set_family(font_, family != nullptr ? family : "");
    pango_font_description_set_weight(font_, static_cast<PangoWeight>(std::clamp(weight, 1, 1000)));
    // The style is clamped before indexing, so it never reads past this table.
    static constexpr PangoStyle styles[] = {PANGO_STYLE_NORMAL, PANGO_STYLE_OBLIQUE, PANGO_STYLE_ITALIC};
    pango_font_description_set_style(font_, styles[std::clamp(style, 0, 2)]);
    // Stretch 1 to 9 becomes Pango's 0 to 8, so the normal 5 gives PANGO_STRETCH_NORMAL (4).
    pango_font_description_set_stretch(font_, static_cast<PangoStretch>(std::clamp(stretch, 1, 9) - 1));
    // Absolute size is in Pango units: size 12 becomes 12 * PANGO_SCALE = 12288.
    pango_font_description_set_absolute_size(font_, static_cast<double>(size) * PANGO_SCALE);
}

TextFormat::~TextFormat() { pango_font_description_free(font_); }

int32_t TextFormat::setTextAlignment(int32_t alignment) noexcept {
    if (alignment < leading || alignment > justified) return gmpi::RESULT_FAIL;
    textAlignment_ = alignment;
    return gmpi::RESULT_OK;
}

int32_t TextFormat::setParagraphAlignment(int32_t alignment) noexcept {
    if (alignment < top || alignment > middle) return gmpi::RESULT_FAIL;
    paragraphAlignment_ = alignment;
    return gmpi::RESULT_OK;
}

}  // namespace kvxhost::graphics
