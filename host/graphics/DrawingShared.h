// What every drawing object of one set of services shares, kept alive by the objects
// themselves: a library may hold a bitmap (in its image cache) longer than the host
// keeps its services, and such a bitmap must still find its table and its log.
#pragma once

#include <memory>

#include "DrawingObject.h"
#include "GraphicsLog.h"

typedef struct _PangoFontMap PangoFontMap;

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

    ObjectTable objects;
    std::shared_ptr<GraphicsLog> log;
    // Where loadImageFile may read; null: any regular file.
    std::shared_ptr<const SkinSource> skins;

private:
    PangoFontMap* fontMap_ = nullptr;
};

}  // namespace kvxhost::graphics
