/*
 * Holds the Pango text machinery that all drawing objects of one set of services share: a
 * FreeType-backed font map and one text context, both made on first use and released in the
 * destructor, and a small most-recently-used cache of laid-out text. fitTextContext updates the
 * one context every kept layout belongs to, so it runs before layouts are drawn under a new
 * transform. textLayout searches the cache first and shapes text only on a miss, evicting the
 * oldest entry once sixteen are kept.
 */
#include "DrawingShared.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "TextFormat.h"

namespace kvxhost::graphics {

DrawingShared::DrawingShared(std::shared_ptr<GraphicsLog> logTo, std::shared_ptr<const SkinSource> source)
    : log(std::move(logTo)), skins(std::move(source)) {}

DrawingShared::~DrawingShared() {
    // Each kept entry owns one layout reference and its own copy of the font description, both
    // released here.
    for (KeptLayout& kept : layouts_) {
        g_object_unref(kept.layout);
        pango_font_description_free(kept.font);
    }
    if (text_ != nullptr) g_object_unref(text_);
    if (fontMap_ != nullptr) g_object_unref(fontMap_);
}

PangoFontMap* DrawingShared::fontMap() {
    if (fontMap_ == nullptr) fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    return fontMap_;
}

PangoContext* DrawingShared::textContext() {
    if (text_ != nullptr) return text_;
    text_ = pango_font_map_create_context(fontMap());
    // Outlines as they are, unhinted and with unrounded advances: the same shapes at
    // every scale and on every machine, whatever its fontconfig settings.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(text_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(text_, FALSE);
    pango_context_set_language(text_, pango_language_from_string("en"));
    pango_context_set_base_dir(text_, PANGO_DIRECTION_LTR);
    return text_;
}

void DrawingShared::fitTextContext(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const double transform[4] = {m.xx, m.yx, m.xy, m.yy};
    // Only the linear part of the matrix is compared, so a change of translation alone, such as
    // moving from one control to the next, leaves the kept layouts as they are.
    if (textFitted_ && std::equal(transform, transform + 4, textTransform_)) return;
    pango_cairo_update_context(cr, textContext());
    std::copy(transform, transform + 4, textTransform_);
    textFitted_ = true;
}

PangoLayout* DrawingShared::textLayout(const std::string& text, const PangoFontDescription* font, int32_t width,
                                       int32_t alignment) {
    constexpr size_t kept = 16;
    // Searched from the back, where the most recently used layouts sit.
    for (size_t i = layouts_.size(); i-- > 0;) {
        KeptLayout& k = layouts_[i];
        if (k.width != width || k.alignment != alignment || k.text != text ||
            !pango_font_description_equal(k.font, font))
            continue;
        // A hit moves to the back by rotation: a hit at index 2 of 5 ends at index 4, and entries
        // 3 and 4 shift down one.
        if (i + 1 != layouts_.size())
            std::rotate(layouts_.begin() + static_cast<ptrdiff_t>(i), layouts_.begin() + static_cast<ptrdiff_t>(i) + 1,
                        layouts_.end());
        return layouts_.back().layout;
    }
    PangoLayout* layout = pango_layout_new(textContext());
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // A width of zero or less leaves the text unwrapped; a positive width wraps at words, breaking
    // inside a word only when the word is wider than the line.
    if (width > 0) {
        pango_layout_set_width(layout, width);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    switch (alignment) {
        case TextFormat::trailing: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        case TextFormat::centre: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
        case TextFormat::justified: pango_layout_set_justify(layout, TRUE); break;
        default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    }
    // At capacity the least recently used entry, at the front, is freed before the new one is
    // appended, so the cache never holds more than sixteen.
    if (layouts_.size() == kept) {
        g_object_unref(layouts_.front().layout);
        pango_font_description_free(layouts_.front().font);
        layouts_.erase(layouts_.begin());
    }
    // The font description is copied, so the cache does not depend on the caller's description
    // staying alive.
    layouts_.push_back({text, pango_font_description_copy(font), width, alignment, layout});
    return layout;
}

}  // namespace kvxhost::graphics
