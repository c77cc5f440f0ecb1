/*
 * Canvas owns one Cairo surface: either an ARGB32 image of a checked size, or, from recording, a
 * recording surface that has no pixels to read. Pixels are read back un-premultiplied into
 * straight RGBA, and a PNG is written through an OutputFile's descriptor and committed only after
 * the encoder succeeds. The free functions writePng and encodePng encode straight RGBA
 * DecodedImage data through GdkPixbuf. The write callback reuses the same descriptor writer, so
 * both paths report the system's error text.
 */
#include "Canvas.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "OutputFile.h"

namespace kvxhost::graphics {

namespace {

// un-premultiplies one value, rounded to nearest
uint8_t straight(uint32_t c, uint32_t a) { return static_cast<uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a); }

// The descriptor goes in and errno comes out, so a failure can name the system's reason rather
// than Cairo's generic write error.
struct StreamState {
    int descriptor;
    int error = 0;
};

cairo_status_t writeToDescriptor(void* closure, const unsigned char* data, unsigned int length) {
    auto* state = static_cast<StreamState*>(closure);
    // write may take fewer bytes than asked, and a call interrupted by a signal is retried.
    while (length > 0) {
        const ssize_t written = ::write(state->descriptor, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            state->error = errno;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

void writeSurface(cairo_surface_t* surface, media::OutputFile& file) {
    StreamState state{file.descriptor()};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToDescriptor, &state);
    if (status != CAIRO_STATUS_SUCCESS) {
        // errno's text is preferred, and Cairo's status text is used when the failure was not a
        // write.
        const std::string why = state.error != 0 ? std::strerror(state.error) : cairo_status_to_string(status);
        throw std::runtime_error(file.path() + ": cannot write the PNG: " + why);
    }
}

// The pixel at (x, y) of a flushed ARGB32 surface, un-premultiplied.
Rgba readPixel(cairo_surface_t* surface, int32_t x, int32_t y) {
    // The caller must flush the surface and keep x and y inside it, because no bounds are checked
    // here.
    const uint8_t* row =
        cairo_image_surface_get_data(surface) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    uint32_t p = 0;
    std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * 4, 4);
    const uint32_t a = p >> 24;
    // A worked example of straight rounding: colour 64 at alpha 128 gives (64 * 255 + 64) / 128 =
    // 128, and alpha 0 always gives 0.
    return {straight((p >> 16) & 0xff, a), straight((p >> 8) & 0xff, a), straight(p & 0xff, a),
            static_cast<uint8_t>(a)};
}

}  // namespace

Canvas::Canvas(int32_t widthPixels, int32_t heightPixels, double scale)
    : width_(widthPixels), height_(heightPixels), scale_(scale) {
    // The unsigned casts happen only after values below 1 are rejected, so no negative side wraps.
    if (widthPixels < 1 || heightPixels < 1 || static_cast<uint32_t>(widthPixels) > maxImageSide ||
        static_cast<uint32_t>(heightPixels) > maxImageSide) {
        throw std::invalid_argument("a canvas of " + std::to_string(widthPixels) + " x " +
                                    std::to_string(heightPixels) + " pixels: each side must be 1 to " +
                                    std::to_string(maxImageSide));
    }
    // Written as a negation so that a NaN scale is rejected too.
    if (!(std::isfinite(scale) && scale > 0)) throw std::invalid_argument("a canvas scale must be above 0");
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, widthPixels, heightPixels);
    // The constructor throws here, so the destructor never runs, and the error surface has to be
    // destroyed first.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        throw std::runtime_error("cannot make a canvas: " + why);
    }
}

std::unique_ptr<Canvas> Canvas::recording(int32_t widthPixels, int32_t heightPixels, double scale) {
    // The 1x1 image canvas only runs the scale check. The recording's own width and height are not
    // held to the 1..maxImageSide rule.
    auto canvas = std::make_unique<Canvas>(1, 1, scale);
    const cairo_rectangle_t extents{0.0, 0.0, static_cast<double>(widthPixels), static_cast<double>(heightPixels)};
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        throw std::runtime_error("cannot make a recording canvas: " + why);
    }
    // The placeholder 1x1 surface is replaced by the recording surface.
    cairo_surface_destroy(canvas->surface_);
    canvas->surface_ = surface;
    canvas->width_ = widthPixels;
    canvas->height_ = heightPixels;
    // This flag makes pixel, image and writePng throw through mustHavePixels. fill still works.
    canvas->recording_ = true;
    return canvas;
}

Canvas::~Canvas() { cairo_surface_destroy(surface_); }

void Canvas::mustHavePixels() const {
    if (recording_) throw std::logic_error("a recording canvas has no pixels");
}

void Canvas::fill(Rgba colour) {
    cairo_t* cr = cairo_create(surface_);
    // SOURCE replaces the surface's pixels instead of blending. For example, {255, 0, 0, 128}
    // leaves every pixel half-transparent red.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
}

Rgba Canvas::pixel(int32_t x, int32_t y) const {
    mustHavePixels();
    // Coordinates outside the canvas read as transparent black instead of throwing.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    cairo_surface_flush(surface_);
    return readPixel(surface_, x, y);
}

DecodedImage Canvas::image() const {
    mustHavePixels();
    cairo_surface_flush(surface_);
    DecodedImage out;
    out.width = static_cast<uint32_t>(width_);
    out.height = static_cast<uint32_t>(height_);
    // The product is taken in size_t so large sides do not overflow 32 bits.
    out.rgba.reserve(size_t{out.width} * out.height * 4);
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            const Rgba p = readPixel(surface_, x, y);
            out.rgba.insert(out.rgba.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return out;
}

void Canvas::writePng(const std::string& path) const {
    // commit runs only if writing returned normally, so a throw skips it.
    media::OutputFile file(path);
    writePng(file);
    file.commit();
}

void Canvas::writePng(media::OutputFile& file) const {
    mustHavePixels();
    cairo_surface_flush(surface_);
    writeSurface(surface_, file);
}

void writePng(const DecodedImage& image, const std::string& path) {
    // GdkPixbuf reads width * height * 4 bytes from the data, so the size must match. For example,
    // a 2x2 image needs 16 bytes.
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
        throw std::invalid_argument(path + ": no image to write");
    }
    // GdkPixbuf's saver takes the un-premultiplied values as they are, so every pixel,
    // partly transparent ones too, reads back the same.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                 static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    media::OutputFile file(path);
    StreamState state{file.descriptor()};
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_callback(
        pixbuf,
        [](const gchar* data, gsize count, GError**, gpointer closure) -> gboolean {
            // A GdkPixbuf save callback returns TRUE for success.
            return writeToDescriptor(closure, reinterpret_cast<const unsigned char*>(data),
                                     static_cast<unsigned int>(count)) == CAIRO_STATUS_SUCCESS;
        },
        &state, "png", &error, static_cast<char*>(nullptr));
    // The pixbuf only borrows image.rgba's bytes, because no destroy function was given.
    g_object_unref(pixbuf);
    if (!saved) {
        // errno's text comes first, then GdkPixbuf's message, then a generic reason.
        const std::string why = state.error != 0   ? std::strerror(state.error)
                                : error != nullptr ? error->message
                                                   : "the encoder failed";
        // The message has already been copied into why, so the error can be freed.
        g_clear_error(&error);
        throw std::runtime_error(path + ": cannot write the PNG: " + why);
    }
    file.commit();
}

std::vector<uint8_t> encodePng(const DecodedImage& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
        throw std::invalid_argument("no image to encode");
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                 static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The buffer is allocated by GdkPixbuf, copied into the vector, and then freed with g_free.
    const gboolean saved =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, static_cast<char*>(nullptr));
    g_object_unref(pixbuf);
    if (!saved) {
        const std::string why = error != nullptr ? error->message : "the encoder failed";
        g_clear_error(&error);
        throw std::runtime_error("cannot encode the PNG: " + why);
    }
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(buffer),
                               reinterpret_cast<const uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

}  // namespace kvxhost::graphics
