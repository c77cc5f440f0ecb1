// DrawingFactory: the one drawing factory of a set of services, behind every context's
// getFactory and the graphics host's getHostFactory alike (the libraries' image caches
// tell factories apart by pointer, so it must be one). It makes path geometries and
// text formats, and loads skin images.
//
// loadImageFile takes a file path (a "file://" URI is not taken). When the services
// serve skin folders, only files inside them are read; otherwise any regular file. The
// file is decoded as PNG or BMP (ImageDecoder.h); every failure (a file outside the
// folders, missing, too large, not an image, corrupt) gives a null bitmap, RESULT_FAIL
// and one message in the log naming the file.
#pragma once

#include <memory>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"

namespace kvxhost::graphics {

class DrawingFactory final : public DrawingObject<gmpi_gui_api::IDrawingFactory, ObjectKind::factory> {
public:
    explicit DrawingFactory(std::shared_ptr<DrawingShared> shared);
    int32_t createPathGeometry(gmpi_gui_api::IPathGeometry** path) noexcept override;
    int32_t createTextFormat(const char* familyUtf8, gmpi::IMpUnknown* collection, int32_t weight, int32_t style,
                             int32_t stretch, float size, const char* locale,
                             gmpi_gui_api::ITextFormat** format) noexcept override;
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t loadImageFile(const char* pathUtf8, gmpi_gui_api::IBitmap** bitmap) noexcept override;

    // A bitmap of these bytes (PNG or BMP), as loadImageFile makes it from a file; name
    // is what messages call it. Null with a message when they do not decode.
    gmpi_gui_api::IBitmap* decode(const uint8_t* bytes, size_t size, const std::string& name);

private:
    ~DrawingFactory() override = default;
};

}  // namespace kvxhost::graphics
