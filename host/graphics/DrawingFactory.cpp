/*
 * Creates the objects a factory hands out: path geometries, text formats checked for size, and
 * bitmaps decoded from a file's bytes or from bytes a caller already has. Each creator clears its
 * out-pointer first and turns exceptions into RESULT_FAIL, because the methods are noexcept.
 * Refusals and decode failures are logged with the name or path involved. loadImageFile reads
 * through the skin folders when the shared state has them, or else reads a regular file, and
 * passes the bytes to decode.
 */
#include "DrawingFactory.h"

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <string>

#include "Bitmap.h"
#include "DrawingShared.h"
#include "ImageDecoder.h"
#include "PathGeometry.h"
#include "RegularFile.h"
#include "SkinFolders.h"
#include "TextFormat.h"

namespace kvxhost::graphics {

DrawingFactory::DrawingFactory(std::shared_ptr<DrawingShared> shared) : DrawingObject(std::move(shared)) {}

int32_t DrawingFactory::createPathGeometry(gmpi_gui_api::IPathGeometry** path) noexcept {
    if (path == nullptr) return gmpi::RESULT_FAIL;
    *path = nullptr;
    try {
        *path = (new PathGeometry(shared_))->face();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t DrawingFactory::createTextFormat(const char* familyUtf8, gmpi::IMpUnknown*, int32_t weight, int32_t style,
                                         int32_t stretch, float size, const char*,
                                         gmpi_gui_api::ITextFormat** format) noexcept {
    if (format == nullptr) return gmpi::RESULT_FAIL;
    *format = nullptr;
    // NaN and infinity fail isfinite, so they are refused along with the rest; %g prints the size
    // as it was given, such as nan or 0.
    if (!(std::isfinite(size) && size > 0.0f && size <= TextFormat::maxSize)) {
        char sizeText[32];
        std::snprintf(sizeText, sizeof sizeText, "%g", static_cast<double>(size));
        shared_->log->add(std::string("font \"") + (familyUtf8 != nullptr ? familyUtf8 : "") + "\" of size " +
                          sizeText + " refused (createTextFormat): a size must be above 0 and at most " +
                          std::to_string(static_cast<int>(TextFormat::maxSize)));
        return gmpi::RESULT_FAIL;
    }
    try {
        *format = (new TextFormat(shared_, familyUtf8, weight, style, stretch, size))->face();
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t DrawingFactory::loadImageFile(const char* pathUtf8, gmpi_gui_api::IBitmap** bitmap) noexcept {
    if (bitmap == nullptr) return gmpi::RESULT_FAIL;
    *bitmap = nullptr;
    // No path is what a library passes after its image's name did not resolve, which was
    // said then: refused without a second message for the same missing image.
    if (pathUtf8 == nullptr || *pathUtf8 == '\0') return gmpi::RESULT_FAIL;
    const std::string path(pathUtf8);
    try {
        std::vector<uint8_t> bytes;
        if (shared_->skins != nullptr) {
            bytes = shared_->skins->read(path);
        } else {
            RegularFile file(path, "image file");
            // The size is checked before reading, so an oversized file is refused without being
            // loaded.
            if (file.size() > maxSkinFileBytes) {
                throw std::runtime_error(path + ": an image file of " + std::to_string(file.size()) +
                                         " bytes, above the limit of " + std::to_string(maxSkinFileBytes));
            }
            bytes = file.readAll();
        }
        *bitmap = decode(bytes.data(), bytes.size(), path);
    } catch (const std::exception& e) {
        // Logs failures from the skin reader, the file and allocation. decode logs its own and
        // returns null instead, so each failure gives one message.
        shared_->log->add(std::string("no image: ") + e.what());
    }
    // The result follows from *bitmap, which stays null after any failure above.
    return *bitmap != nullptr ? gmpi::RESULT_OK : gmpi::RESULT_FAIL;
}

gmpi_gui_api::IBitmap* DrawingFactory::decode(const uint8_t* bytes, size_t size, const std::string& name) {
    DecodeResult decoded = decodeImage(bytes, size);
    if (!decoded.image) {
        shared_->log->add("no image: " + name + ": " + decoded.error);
        return nullptr;
    }
    cairo_surface_t* surface = imageSurface(*decoded.image);
    if (surface == nullptr) {
        shared_->log->add("no image: " + name + ": no memory for its pixels");
        return nullptr;
    }
    try {
        return (new Bitmap(shared_, surface))->face();
    } catch (...) {
        // Until a Bitmap exists the surface still belongs here, so it is destroyed before the
        // exception goes on to the caller.
        cairo_surface_destroy(surface);
        throw;
    }
}

}  // namespace kvxhost::graphics
