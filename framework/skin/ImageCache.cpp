/*
 * Loads each skin image once per drawing factory and resolved path. getImage asks the host to
 * resolve the name and returns a matching entry if there is one. Otherwise it decodes the file,
 * masks a path ending in "bmp" with its companion mask image, reads the metadata file into a
 * shared record, keys out the transparent colour and appends the result to entries_. The helpers
 * wrap the host's path lookup and turn locked pixels into PixelRows for the passes. removeClient
 * empties entries_ once the client count reaches zero.
 */
#include "ImageCache.h"

#include <utility>

#include "MpString.h"
#include "PixelPasses.h"
#include "RefPtr.h"

namespace gmpi_gui {

namespace {

// The full path the host gives for name, and whether it said it found one.
struct Resolved {
    std::string path;
    bool found;
};

// The path is copied out of the MpString whatever the result; found is true only when
// findResourcePath returns RESULT_OK.
Resolved resolve(gmpi::IGuiHost2& host, const std::string& name, const char* type) {
    gmpi_sdk::MpString path;
    const int32_t result = host.findResourcePath(name.c_str(), type, &path);
    return {path.str(), result == gmpi::RESULT_OK};
}

// Only the last three characters are compared, case-sensitively and with no dot required:
// "knob.bmp" and "xbmp" match, "knob.BMP" does not.
bool endsWithBmp(const std::string& path) { return path.size() >= 3 && path.compare(path.size() - 3, 3, "bmp") == 0; }

PixelRows rowsOf(const BitmapPixels& pixels, gmpi_gui_api::PixelSize size) {
    return {pixels.pixelData(), pixels.rowStride(), size.width, size.height};
}

// Each failure (unresolved mask, undecodable mask, either lock refused) returns early and leaves
// the image as it was decoded.
void applyMaskImage(const DrawingFactory& factory, gmpi::IGuiHost2& host, const std::string& name,
                    const Bitmap& image) {
    const Resolved maskPath = resolve(host, maskFileName(name), "Image");
    if (!maskPath.found) return;
    const Bitmap mask = factory.loadImageFile(maskPath.path.c_str());
    if (!mask) return;
    const BitmapPixels maskPixels = mask.accessPixels(1);
    const BitmapPixels imagePixels = image.accessPixels(3);
    if (!maskPixels || !imagePixels) return;
    // Each buffer takes its own size, so a mask of a different size is bounded by maskPassPixels,
    // not by the image alone.
    const PixelRows imageRows = rowsOf(imagePixels, image.getPixelSize());
    const PixelRows maskRows = rowsOf(maskPixels, mask.getPixelSize());
    applyMask(imageRows, imagePixels.getPixelFormat(), maskRows);
}  // the locks, then the mask, are released here; the mask is not kept

// record.imageSize is set by getImage before this call, so the key pixel is checked against the
// decoded bitmap's dimensions.
void applyKeyColourOf(const Bitmap& image, const ImageMetadata& record) {
    const BitmapPixels pixels = image.accessPixels(3);
    if (!pixels) return;
    applyKeyColour(rowsOf(pixels, record.imageSize), record.transparentPixel.x, record.transparentPixel.y);
}

}  // namespace

ImageCache& ImageCache::instance() {
    static ImageCache cache;
    return cache;
}

void ImageCache::getImage(Bitmap& out, gmpi::IGuiHost2* guiHost, gmpi::IGraphicsHost* graphicsHost, const char* name,
                          ImageMetadata** metadata) {
    // Both outputs are cleared first, so every early return leaves a null bitmap and null
    // metadata.
    if (metadata != nullptr) *metadata = nullptr;
    out = Bitmap();
    if (guiHost == nullptr || graphicsHost == nullptr || name == nullptr) return;

    gmpi::IMpUnknown* hostFactory = nullptr;
    // The reference getHostFactory hands out is adopted, so it is released when factory goes out
    // of scope; entries keep only the raw pointer.
    graphicsHost->getHostFactory(&hostFactory);
    const DrawingFactory factory(gmpi_sdk::RefPtr<gmpi_gui_api::IDrawingFactory>::adopt(
        static_cast<gmpi_gui_api::IDrawingFactory*>(hostFactory)));
    if (!factory) return;

    const std::string imageName(name);
    // The found flag is dropped; lookup and decoding use whatever path the host wrote.
    const std::string path = resolve(*guiHost, imageName, "Image").path;
    // A hit shares the cached bitmap and record without decoding again.
    for (const ImageCacheEntry& entry : entries_) {
        if (entry.factory == factory.get() && entry.path == path) {
            if (metadata != nullptr) *metadata = entry.metadata.get();
            out = entry.bitmap;
            return;
        }
    }

    Bitmap bitmap = factory.loadImageFile(path.c_str());
    if (!bitmap) return;
    if (endsWithBmp(path)) applyMaskImage(factory, *guiHost, imageName, bitmap);

    const gmpi_gui_api::PixelSize size = bitmap.getPixelSize();
    auto record = std::make_shared<ImageMetadata>();
    record->frameSize = size;  // without a metadata file, the whole image is one frame
    const std::string metadataPath = resolve(*guiHost, metadataFileName(imageName), "ImageMeta").path;
    gmpi::IMpUnknown* file = nullptr;
    guiHost->openFile(metadataPath.c_str(), &file);
    // readImageMetadata resets the record first, so a file without frame_size gives the default 10
    // by 10, not the image size set above.
    if (file != nullptr) readImageMetadata(*record, static_cast<gmpi::IHostFile*>(file));
    // Set after the read because the reset inside readImageMetadata would otherwise zero it.
    record->imageSize = size;
    if (record->transparentPixel.x >= 0) applyKeyColourOf(bitmap, *record);

    // An entry is appended only after decoding succeeded; it keeps its own reference to the
    // bitmap, then out takes the local one by move.
    entries_.push_back(ImageCacheEntry{factory.get(), path, bitmap, record});
    if (metadata != nullptr) *metadata = record.get();
    out = std::move(bitmap);
}

void ImageCache::removeClient() noexcept {
    // A call with no clients changes nothing, so the count never goes below zero.
    if (clientCount_ <= 0) return;
    if (--clientCount_ != 0) return;
    for (ImageCacheEntry& entry : entries_) {
        entry.metadata.reset();
        entry.bitmap = Bitmap();
        entry.path = std::string();
    }
    entries_.clear();
}

}  // namespace gmpi_gui
