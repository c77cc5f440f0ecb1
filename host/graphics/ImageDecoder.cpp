#include "ImageDecoder.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kvxhost::graphics {

namespace {

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t littleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Header {
    const char* loader = nullptr;  // GdkPixbuf's name of the format; null: not one we decode
    const char* name = "";
    int64_t width = 0;
    int64_t height = 0;
    std::string error;
};

// The bytes of filtered rows (a filter byte, then the packed pixels) that a PNG's pixels
// inflate to, from its header chunk; 0 for a header the decoder refuses anyway.
uint64_t pngRawBytes(const uint8_t* ihdr) {
    const uint64_t width = bigEndian32(ihdr);
    const uint64_t height = bigEndian32(ihdr + 4);
    const uint32_t depth = ihdr[8];
    uint32_t channels = 0;
    switch (ihdr[9]) {
        case 0: channels = 1; break;  // grey
        case 2: channels = 3; break;  // RGB
        case 3: channels = 1; break;  // palette indexes
        case 4: channels = 2; break;  // grey and alpha
        case 6: channels = 4; break;  // RGBA
        default: return 0;
    }
    if (depth == 0 || width == 0 || height == 0 || width > maxImageSide || height > maxImageSide) return 0;
    const uint64_t bitsPerPixel = uint64_t{depth} * channels;
    const auto rows = [&](uint64_t w, uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
    };
    if (ihdr[12] == 0) return rows(width, height);
    // Adam7: seven passes over sub-images, each its own rows.
    static constexpr uint32_t start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    static constexpr uint32_t step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t w = width > start[pass][0] ? (width - start[pass][0] + step[pass][0] - 1) / step[pass][0] : 0;
        const uint64_t h = height > start[pass][1] ? (height - start[pass][1] + step[pass][1] - 1) / step[pass][1] : 0;
        total += rows(w, h);
    }
    return total;
}

// GdkPixbuf's PNG loader hands back whatever rows arrived before the data ran out, as a
// whole image and without an error, so a cut file would be drawn with grey rows. The
// file must hold every chunk whole up to IEND, and its image data must inflate to every
// row the header promises. Empty when it does; else what is missing.
std::string pngCompleteness(const uint8_t* bytes, size_t size) {
    const uint64_t needed = pngRawBytes(bytes + 16);
    z_stream inflater{};
    bool inflating = needed != 0 && inflateInit(&inflater) == Z_OK;
    const bool checkRows = inflating;
    uint64_t inflated = 0;
    bool broken = false;  // the loader describes a broken stream better
    bool ended = false;
    size_t at = 8;
    while (at + 8 <= size) {
        const uint64_t length = bigEndian32(bytes + at);
        const uint8_t* type = bytes + at + 4;
        if (!std::all_of(type, type + 4, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); })) {
            if (checkRows) inflateEnd(&inflater);
            return "a corrupt PNG image (no chunk starts at byte " + std::to_string(at) + ")";
        }
        if (length > size - at - 8 || size - at - 8 - length < 4) break;  // the chunk or its CRC is cut off
        // Inflated only as far as the rows need: a stream that inflates to far more must
        // not cost more than the image.
        if (inflating && std::memcmp(type, "IDAT", 4) == 0) {
            uint8_t sink[16384];
            inflater.next_in = const_cast<uint8_t*>(bytes + at + 8);
            inflater.avail_in = static_cast<uInt>(length);
            while (inflating && inflater.avail_in > 0) {
                inflater.next_out = sink;
                inflater.avail_out = sizeof sink;
                const int status = inflate(&inflater, Z_NO_FLUSH);
                inflated += sizeof sink - inflater.avail_out;
                broken = status != Z_OK && status != Z_STREAM_END;
                if (status != Z_OK || inflated >= needed) inflating = false;
            }
        }
        at += static_cast<size_t>(length) + 12;
        if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
            break;
        }
    }
    if (checkRows) inflateEnd(&inflater);
    if (!ended) {
        return at < size ? "a truncated PNG image (the file ends after " + std::to_string(size) +
                               " bytes, inside the chunk that starts at byte " + std::to_string(at) + ")"
                         : "a truncated PNG image (its " + std::to_string(size) + " bytes end before its IEND chunk)";
    }
    if (checkRows && !broken && inflated < needed) {
        return "an incomplete PNG image (its pixel data inflates to " + std::to_string(inflated) + " of the " +
               std::to_string(needed) + " bytes its rows need)";
    }
    return {};
}

// The format and the size the header claims, read before any loader sees the bytes.
Header readHeader(const uint8_t* bytes, size_t size) {
    Header h;
    if (size >= 8 && std::memcmp(bytes, pngSignature, 8) == 0) {
        h.loader = "png";
        h.name = "PNG";
        // The first chunk must be IHDR, whole: length, type, 13 bytes (width, height, ...), CRC.
        if (size < 33 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
            h.error = "a PNG image without its header chunk (truncated or corrupt)";
            return h;
        }
        h.width = bigEndian32(bytes + 16);
        h.height = bigEndian32(bytes + 20);
        h.error = pngCompleteness(bytes, size);
        return h;
    }
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        h.loader = "bmp";
        h.name = "BMP";
        if (size < 18) {
            h.error = "a BMP image cut off in its header";
            return h;
        }
        // The decoder sizes its buffers from these two fields: a header or a pixel offset
        // of gigabytes must not reach it.
        const uint32_t infoSize = littleEndian32(bytes + 14);
        const uint32_t dataOffset = size >= 14 ? littleEndian32(bytes + 10) : 0;
        static constexpr uint32_t knownInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
        if (std::find(std::begin(knownInfoSizes), std::end(knownInfoSizes), infoSize) == std::end(knownInfoSizes)) {
            h.error = "a BMP image with a header of an unknown kind (" + std::to_string(infoSize) + " bytes)";
            return h;
        }
        if (dataOffset < 14 + infoSize || dataOffset > size) {
            h.error = "a BMP image whose pixels would start at byte " + std::to_string(dataOffset) + " of " +
                      std::to_string(size) + " (truncated or corrupt)";
            return h;
        }
        uint32_t bitsPerPixel = 0;
        uint32_t compression = 0;
        if (infoSize == 12 && size >= 26) {
            h.width = littleEndian16(bytes + 18);
            h.height = littleEndian16(bytes + 20);
            bitsPerPixel = littleEndian16(bytes + 24);
        } else if (infoSize >= 16 && size >= 34) {
            h.width = static_cast<int32_t>(littleEndian32(bytes + 18));
            h.height = static_cast<int32_t>(littleEndian32(bytes + 22));
            if (h.height < 0) h.height = -h.height;  // stored top-down
            bitsPerPixel = littleEndian16(bytes + 28);
            compression = infoSize >= 20 ? littleEndian32(bytes + 30) : 0;
        } else {
            h.error = "a BMP image with a header of an unknown kind or cut off";
            return h;
        }
        // The decoder sizes its colour table from the colours-used field: a count of
        // billions must not reach it. A table has at most 256 entries, and lies in the file.
        if (infoSize >= 40 && size >= 50) {
            const uint32_t coloursUsed = littleEndian32(bytes + 46);
            if (coloursUsed > 256 || 14 + infoSize + uint64_t{coloursUsed} * 4 > size) {
                h.error = "a BMP image with a colour table of " + std::to_string(coloursUsed) +
                          " entries (at most 256, within the file)";
                return h;
            }
        }
        // Uncompressed rows have a known length: the decoder would fill a short file's
        // missing rows with black instead of failing.
        const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
        if (uncompressed && h.width > 0 && h.height > 0 && h.width <= maxImageSide && h.height <= maxImageSide &&
            bitsPerPixel > 0 && bitsPerPixel <= 32) {
            const uint64_t rowBytes = (static_cast<uint64_t>(h.width) * bitsPerPixel + 31) / 32 * 4;
            const uint64_t needed = uint64_t{dataOffset} + rowBytes * static_cast<uint64_t>(h.height);
            if (size < needed)
                h.error =
                    "a truncated BMP image (" + std::to_string(size) + " of " + std::to_string(needed) + " bytes)";
        }
        return h;
    }
    h.error = "neither a PNG nor a BMP image";
    return h;
}

std::string sizeError(const Header& h) {
    if (h.width <= 0 || h.height <= 0) {
        return std::string("a ") + h.name + " image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
               " pixels";
    }
    if (h.width > maxImageSide || h.height > maxImageSide ||
        static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) > maxImagePixels) {
        return std::string("a ") + h.name + " image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
               " pixels, above the limit of " + std::to_string(maxImageSide) + " pixels a side and " +
               std::to_string(maxImagePixels) + " in all";
    }
    return {};
}

struct Loader {
    GdkPixbufLoader* loader = nullptr;
    ~Loader() {
        if (loader == nullptr) return;
        gdk_pixbuf_loader_close(loader, nullptr);  // a loader must be closed before it goes
        g_object_unref(loader);
    }
};

std::string takeError(GError*& error, const char* otherwise) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : otherwise;
    g_clear_error(&error);
    return text;
}

}  // namespace

DecodeResult decodeImage(const uint8_t* bytes, size_t size) {
    DecodeResult result;
    if (bytes == nullptr || size == 0) {
        result.error = "an empty file, not an image";
        return result;
    }
    const Header header = readHeader(bytes, size);
    if (!header.error.empty()) {
        result.error = header.error;
        return result;
    }
    if (std::string tooLarge = sizeError(header); !tooLarge.empty()) {
        result.error = std::move(tooLarge);
        return result;
    }

    GError* error = nullptr;
    Loader loader;
    loader.loader = gdk_pixbuf_loader_new_with_type(header.loader, &error);
    if (loader.loader == nullptr) {
        result.error = std::string("no ") + header.name + " decoder: " + takeError(error, "unknown reason");
        return result;
    }
    if (!gdk_pixbuf_loader_write(loader.loader, bytes, size, &error)) {
        result.error = std::string("a corrupt ") + header.name + " image: " + takeError(error, "unreadable data");
        return result;
    }
    const gboolean closed = gdk_pixbuf_loader_close(loader.loader, &error);
    GdkPixbuf* const pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.loader);  // owned by the loader
    if (!closed || pixbuf == nullptr) {
        result.error = std::string("a truncated or corrupt ") + header.name +
                       " image: " + takeError(error, "the decoder gave no image");
        return result;
    }
    g_clear_error(&error);

    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (width != header.width || height != header.height || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4) || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        result.error = std::string("a ") + header.name + " image the decoder read differently from its header";
        return result;
    }
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    DecodedImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.resize(size_t{image.width} * image.height * 4);
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = image.rgba.data() + size_t{image.width} * 4 * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + x * channels;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = channels == 4 ? p[3] : 255;
            out += 4;
        }
    }
    result.image = std::move(image);
    return result;
}

cairo_surface_t* imageSurface(const DecodedImage& image) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // c * a / 255, rounded to nearest.
    const auto premultiply = [](uint32_t c, uint32_t a) {
        const uint32_t t = c * a + 128;
        return (t + (t >> 8)) >> 8;
    };
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.rgba.data() + size_t{image.width} * 4 * y;
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (uint32_t x = 0; x < image.width; ++x, in += 4) {
            const uint32_t a = in[3];
            out[x] = (a << 24) | (premultiply(in[0], a) << 16) | (premultiply(in[1], a) << 8) | premultiply(in[2], a);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace kvxhost::graphics
