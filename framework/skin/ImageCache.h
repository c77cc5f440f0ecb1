// The library's image cache: each skin image is found, decoded, masked, keyed and its
// metadata read once per drawing factory, and every control that shows it after that
// gets the same bitmap (one more reference) and the same ImageMetadata record.
//
// Entries are only appended; they all go together when the last ImageCacheClient is
// destroyed, so a record pointer a control received stays valid for as long as any
// control exists. The cache instance itself is created on first use under the
// thread-safe initialisation of a function-local static and destroyed at unload.
//
// Threads: [UI thread] only. The client count and the entries are plain data; only the
// creation of the instance is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Drawing.h"
#include "HostInterfaces.h"
#include "ImageMetadata.h"

namespace gmpi_gui {

/// One image of the cache. [UI thread]
struct ImageCacheEntry {
    gmpi_gui_api::IDrawingFactory* factory;   ///< identity only: compared, never called, not counted
    std::string path;                         ///< as the host resolved the name
    Bitmap bitmap;                            ///< decoded, masked and keyed
    std::shared_ptr<ImageMetadata> metadata;  ///< the image's record
};

/// The library's image cache (see the notes at the top of this header). [UI thread] only.
class ImageCache {
public:
    /// [UI thread] The cache, created on first use.
    static ImageCache& instance();

    ImageCache() = default;
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    /// The image named name (UTF-8, as the skin gives it), into out (null when the host
    /// cannot resolve or decode it; nothing is cached then, so a later request tries
    /// again). On success *metadata (when given) is the image's record, else null.
    ///   The name is resolved with findResourcePath (type "Image"; its result ignored), and
    /// an entry of the same factory and path answers at once. Otherwise the path is
    /// decoded with loadImageFile; a path ending in "bmp" gets the mask "<base>_mask.bmp"
    /// when the host resolves it (RESULT_OK) and decodes it; the metadata file
    /// "<base>.txt" (type "ImageMeta") is read when openFile gives a file, and a
    /// non-negative transparent pixel keys its colour out.
    ///   A host without IGuiHost2, IGraphicsHost or a drawing factory gets no image.
    /// Throws what allocation throws; nothing is cached and no reference kept then.
    void getImage(Bitmap& out, gmpi::IGuiHost2* guiHost, gmpi::IGraphicsHost* graphicsHost, const char* name,
                  ImageMetadata** metadata = nullptr);

    /// [UI thread] One more client.
    void addClient() noexcept { ++clientCount_; }
    /// The last client's removal empties the cache.
    void removeClient() noexcept;

    int32_t clientCount() const noexcept { return clientCount_; }   ///< [UI thread] the clients alive
    size_t entryCount() const noexcept { return entries_.size(); }  ///< [UI thread] the images cached

private:
    std::vector<ImageCacheEntry> entries_;
    int32_t clientCount_ = 0;
};

/// Everything that uses the cache is a client, so that the cache empties when the last one
/// goes. A copy is one more client.
class ImageCacheClient {
public:
    ImageCacheClient() noexcept { ImageCache::instance().addClient(); }
    /// [UI thread] A copy is one more client.
    ImageCacheClient(const ImageCacheClient&) noexcept : ImageCacheClient() {}
    /// [UI thread] Assignment leaves the count as it is.
    ImageCacheClient& operator=(const ImageCacheClient&) noexcept { return *this; }
    virtual ~ImageCacheClient() { ImageCache::instance().removeClient(); }
};

}  // namespace gmpi_gui
