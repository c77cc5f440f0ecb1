// What every drawing object of one set of services shares, kept alive by the objects
// themselves: a library may hold a bitmap (in its image cache) longer than the host
// keeps its services, and such a bitmap must still find its table and its log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DrawingObject.h"
#include "GraphicsLog.h"

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _cairo cairo_t;

namespace kvxhost::graphics {

class SkinSource;

struct DrawingShared {
    DrawingShared(std::shared_ptr<GraphicsLog> log, std::shared_ptr<const SkinSource> skins);
    ~DrawingShared();
    DrawingShared(const DrawingShared&) = delete;
    DrawingShared& operator=(const DrawingShared&) = delete;

    // The fonts text formats are made from: fontconfig's, through Cairo's FreeType
    // backend; made on first use, so services that draw no text never start fontconfig.
    PangoFontMap* fontMap();
    // The text context every drawing context lays text out in (each updates it to its
    // own transform before use): made once, as making one per render cost as much as
    // drawing a line of text.
    PangoContext* textContext();
    // Brings textContext to the transform of cr. Only a change of scale (or rotation) is a
    // change for text: asking Pango to update the context lays every kept layout out
    // again, even for the same transform, so it is asked only then.
    void fitTextContext(cairo_t* cr);
    // A layout in textContext of the text in the font, width (in Pango units; 0: no
    // wrapping) and text alignment (TextFormat's), laid out once and kept among the
    // last few asked for: controls draw the same labels render after render, and
    // shaping them again cost more than drawing them. A layout whose context changed
    // since (another scale) lays itself out again when used. The caller does not own it.
    PangoLayout* textLayout(const std::string& text, const PangoFontDescription* font, int32_t width,
                            int32_t alignment);

    ObjectTable objects;
    std::shared_ptr<GraphicsLog> log;
    // Where loadImageFile may read; null: any regular file.
    std::shared_ptr<const SkinSource> skins;

private:
    PangoFontMap* fontMap_ = nullptr;
    PangoContext* text_ = nullptr;
    bool textFitted_ = false;
    double textTransform_[4] = {0.0, 0.0, 0.0, 0.0};  // xx, yx, xy, yy of the last fit
    struct KeptLayout {
        std::string text;
        PangoFontDescription* font;
        int32_t width;
        int32_t alignment;
        PangoLayout* layout;
    };
    std::vector<KeptLayout> layouts_;  // the most recently used last
};

}  // namespace kvxhost::graphics
