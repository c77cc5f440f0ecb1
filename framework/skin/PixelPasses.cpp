/*
 * Runs the pixel passes over host-locked buffers described by PixelRows. bufferBytes turns each
 * description into a byte length, and every pass bounds its pixel count by it. applyMask and
 * applyKeyColour rewrite pixels in place. buildHitMask packs the alpha of each pixel into one bit,
 * which hitMaskBit reads back.
 */
#include "PixelPasses.h"

#include <algorithm>
#include <cstring>

#include "ColourTables.h"

namespace gmpi_gui {

namespace {

uint64_t bufferBytes(const PixelRows& rows) noexcept {
    if (rows.data == nullptr || rows.rowStride <= 0) return 0;
    // The product is taken in 64 bits, so a stride below 2^31 times a height below 2^32 cannot
    // wrap.
    return static_cast<uint64_t>(rows.rowStride) * rows.height;
}

}  // namespace

uint64_t maskPassPixels(const PixelRows& image, const PixelRows& mask) noexcept {
    const uint64_t imageBytes = bufferBytes(image);
    const uint64_t maskBytes = bufferBytes(mask);
    if (imageBytes == 0 || maskBytes == 0) return 0;
    // Mask rows are walked with the image's pixel index, so with different strides pixels pair by
    // memory order, not by (x, y). Example: image stride 1600, height 10 and mask stride 800 cover
    // 8000 bytes, so 2000 pixels.
    const uint64_t covered = static_cast<uint64_t>(mask.rowStride) * image.height;
    return std::min({covered, imageBytes, maskBytes}) / 4;
}

void applyMask(const PixelRows& image, int32_t pixelFormat, const PixelRows& mask) noexcept {
    const uint64_t n = maskPassPixels(image, mask);
    uint8_t* p = image.data;
    const uint8_t* m = mask.data;
    if (pixelFormat == 4) {
        const float* gamma = gammaToLinearTable();
        for (uint64_t i = 0; i < n; ++i, p += 4, m += 4) {
            const auto a = static_cast<uint8_t>(255 - m[0]);
            const auto scale = static_cast<float>(a);
            // 0.003921569 is about 1/255, so a of 255 applies a factor of about 1 to the linear
            // value.
            p[0] = linearToSrgbByte(scale * gamma[p[0]] * 0.003921569f);
            p[1] = linearToSrgbByte(scale * gamma[p[1]] * 0.003921569f);
            p[2] = linearToSrgbByte(scale * gamma[p[2]] * 0.003921569f);
            p[3] = a;
        }
    } else {
        for (uint64_t i = 0; i < n; ++i, p += 4, m += 4) {
            const uint32_t a = 255u - m[0];
            for (int c = 0; c < 3; ++c) {
                const uint32_t t = p[c] * a + 127u;
                // This approximates t / 255. For c 200 and a 128: t is 25727, plus 100 plus 1 is
                // 25828, and shifting by 8 gives 100 (exact value 100.4). For a 255, c 200 stays
                // 200.
                p[c] = static_cast<uint8_t>((t + (t >> 8) + 1u) >> 8);
            }
            p[3] = static_cast<uint8_t>(a);
        }
    }
}

void applyKeyColour(const PixelRows& image, int32_t x, int32_t y) noexcept {
    const uint64_t bytes = bufferBytes(image);
    if (bytes == 0 || x < 0 || y < 0 || static_cast<uint32_t>(x) >= image.width ||
        static_cast<uint32_t>(y) >= image.height)
        return;
    const uint64_t n = bytes / 4;
    // The key index is the row start in pixels plus x: stride 1600, y 2, x 5 gives 805. The check
    // below guards a buffer shorter than height rows.
    const uint64_t keyIndex =
        static_cast<uint64_t>(image.rowStride) * static_cast<uint64_t>(y) / 4 + static_cast<uint64_t>(x);
    if (keyIndex >= n) return;
    uint8_t* p = image.data;
    uint32_t key;
    // memcpy avoids alignment assumptions. The comparison includes alpha, so the key pixel itself
    // is cleared, and pixels differing only in alpha are kept.
    std::memcpy(&key, p + keyIndex * 4, 4);
    for (uint64_t i = 0; i < n; ++i, p += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, p, 4);
        if (pixel == key) p[3] = 0;
    }
}

std::vector<uint8_t> buildHitMask(const PixelRows& image, uint32_t& maskStride) {
    const uint64_t bytes = bufferBytes(image);
    const uint32_t readable = bytes == 0 ? 0u : std::min(image.width, static_cast<uint32_t>(image.rowStride) / 4);
    // 16 readable columns give 3 bytes a row, one more than the bits need.
    maskStride = readable / 8 + 1;
    std::vector<uint8_t> mask(static_cast<size_t>(maskStride) * image.height, 0);
    if (readable == 0) return mask;
    const uint64_t pixels = bytes / 4;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint64_t first = static_cast<uint64_t>(image.rowStride) * y / 4;
        // Rows past the buffer's end stay clear, and the last partial row is clipped to the pixels
        // left.
        if (first >= pixels) break;
        const uint64_t columns = std::min<uint64_t>(readable, pixels - first);
        const uint8_t* alpha = image.data + first * 4 + 3;
        uint8_t* row = mask.data() + static_cast<size_t>(maskStride) * y;
        for (uint64_t x = 0; x < columns; ++x, alpha += 4)
            if (*alpha != 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (1u << (x % 8)));
    }
    return mask;
}

bool hitMaskBit(const std::vector<uint8_t>& mask, uint32_t maskStride, int64_t x, int64_t y) noexcept {
    // Columns between the readable width and maskStride * 8 were never set, so they read false
    // too.
    if (x < 0 || y < 0 || maskStride == 0 || x >= int64_t{maskStride} * 8) return false;
    if (static_cast<uint64_t>(y) >= mask.size() / maskStride) return false;
    const size_t index = static_cast<size_t>(y) * maskStride + static_cast<size_t>(x) / 8;
    return ((mask[index] >> (x % 8)) & 1) != 0;
}

}  // namespace gmpi_gui
