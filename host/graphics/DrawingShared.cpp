#include "DrawingShared.h"

#include <pango/pangocairo.h>

namespace kvxhost::graphics {

DrawingShared::DrawingShared(std::shared_ptr<GraphicsLog> logTo, std::shared_ptr<const SkinSource> source)
    : log(std::move(logTo)), skins(std::move(source)) {}

DrawingShared::~DrawingShared() {
    if (fontMap_ != nullptr) g_object_unref(fontMap_);
}

PangoFontMap* DrawingShared::fontMap() {
    if (fontMap_ == nullptr) fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    return fontMap_;
}

}  // namespace kvxhost::graphics
