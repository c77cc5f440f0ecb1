// Fuzzes a skin as the host serves it: random bytes become the image (PNG or BMP), its
// BMP mask and its metadata file in a skin folder; the framework's image cache finds
// them through findResourcePath and openFile, the host's factory decodes them, the
// cache masks, keys and reads the metadata, and the bitmap is drawn and its pixels read.
// Nothing may crash or leak, and once the cache lets go no drawing object stays alive.
//
// Input: flags (bit 0: the image is a BMP, else a PNG; bit 1: there is a mask; bit 2:
// there is a metadata file; bit 3: draw with nearest neighbour), the image's length and
// the mask's length (16 bits each, little-endian), the image, the mask, then the
// metadata file (the rest).
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Canvas.h"
#include "DrawingContext.h"
#include "GraphicsHost.h"
#include "GraphicsServices.h"
#include "ImageCache.h"
#include "PixelPasses.h"
#include "SkinGuiHost.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string madeFolder;

// The skin folder goes when the fuzzer ends (libFuzzer ends with exit), with what is in it.
void removeFolder() {
    if (DIR* dir = opendir(madeFolder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') unlink((madeFolder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(madeFolder.c_str());
}

// In the caller's TMPDIR (a test run's scratch folder), else in memory where there is room.
const std::string& folder() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp == '/' ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/kvx-fuzz-skins-XXXXXX";
        check(mkdtemp(pattern.data()) != nullptr);
        madeFolder = pattern;
        std::atexit(removeFolder);
        return pattern;
    }();
    return path;
}

void put(const std::string& name, const uint8_t* bytes, size_t size, bool present) {
    const std::string path = folder() + "/" + name;
    if (!present) {
        unlink(path.c_str());
        return;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(size == 0 || std::fwrite(bytes, 1, size, f) == size);
    check(std::fclose(f) == 0);
}

size_t take(const uint8_t*& data, size_t& size, size_t wanted) {
    const size_t n = wanted < size ? wanted : size;
    data += n;
    size -= n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flags = data[0];
    const size_t imageWanted = size_t{data[1]} | (size_t{data[2]} << 8);
    const size_t maskWanted = size_t{data[3]} | (size_t{data[4]} << 8);
    data += 5;
    size -= 5;
    const uint8_t* image = data;
    const size_t imageSize = take(data, size, imageWanted);
    const uint8_t* mask = data;
    const size_t maskSize = take(data, size, maskWanted);
    const bool bmp = (flags & 1) != 0;
    put("skin.png", image, imageSize, !bmp);
    put("skin.bmp", image, imageSize, bmp);
    put("skin_mask.bmp", mask, maskSize, (flags & 2) != 0);
    put("skin.txt", data, size, (flags & 4) != 0);

    using namespace kvxhost::graphics;
    auto log = std::make_shared<GraphicsLog>();
    auto skins = std::make_shared<SkinFolders>(std::vector<std::string>{folder()});
    GraphicsServices services(log, skins);
    {
        SkinGuiHost guiHost(skins, log);
        GraphicsHost host(services, guiHost.unknown());
        {
            const gmpi_gui::ImageCacheClient client;  // the cache empties when it goes
            gmpi_gui::Bitmap bitmap;
            gmpi_gui::ImageMetadata* metadata = nullptr;
            gmpi_gui::ImageCache::instance().getImage(bitmap, static_cast<gmpi::IGuiHost2*>(&guiHost), &host,
                                                      bmp ? "skin.bmp" : "skin.png", &metadata);
            check(!bitmap == (metadata == nullptr));
            if (bitmap) {
                const gmpi_gui_api::PixelSize pixels = bitmap.getPixelSize();
                check(pixels.width == metadata->imageSize.width && pixels.height == metadata->imageSize.height);
                Canvas canvas(16, 16, 1.5);
                auto context = services.newContext(canvas);
                const auto fw = static_cast<float>(metadata->frameSize.width);
                const auto fh = static_cast<float>(metadata->frameSize.height);
                const gmpi::Rect source{0.0f, fh, fw, 2 * fh};
                const gmpi::Rect destination{-2.0f, 1.0f, 9.0f, 12.0f};
                context->drawBitmap(bitmap.get(), &destination, 0.75f, (flags & 8) != 0 ? 0 : 1, &source);
                context->drawBitmap(bitmap.get(), nullptr, 1.0f, 1, nullptr);
                check(context->error().empty());
                const gmpi_gui::BitmapPixels locked = bitmap.accessPixels(1);
                check(locked.getPixelFormat() == 1);
                uint32_t stride = 0;
                const std::vector<uint8_t> hits =
                    gmpi_gui::buildHitMask({locked.pixelData(), locked.rowStride(), pixels.width, pixels.height},
                                           stride);
                check(stride == pixels.width / 8 + 1);
            }
        }
        check(host.leakedRefs() == 0 && guiHost.leakedRefs() == 0);
    }
    check(services.objects().total() == 1);  // the factory alone
    return 0;
}
