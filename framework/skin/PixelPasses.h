// The passes the image cache makes over a decoded skin image's pixels (4 bytes each,
// rows of rowStride bytes), and the opaque-pixel mask of hit testing.
//
// The buffers belong to the host, which gives only a first-pixel address, a row stride
// and a size in pixels; a buffer is taken to be rowStride x height bytes. Every pass
// stays inside the buffers so described, whatever the sizes: a stride of 0 or less, or
// a null address, makes a buffer empty. None of them allocates but buildHitMask.
// [UI thread, or any thread on buffers of its own]
#pragma once

#include <cstdint>
#include <vector>

namespace gmpi_gui {

/// Locked pixels as the passes read and write them. [UI thread]
struct PixelRows {
    uint8_t* data;      ///< the first row
    int32_t rowStride;  ///< bytes per row
    uint32_t width;     ///< pixels across
    uint32_t height;    ///< rows
};

/// The pixel count the mask pass covers: (mask stride x image height) / 4, bounded by
/// the smaller of the two buffers.
uint64_t maskPassPixels(const PixelRows& image, const PixelRows& mask) noexcept;

/// For pixel i of both buffers alike (memory order), with a = 255 - the mask pixel's first
/// byte: the image pixel's first three bytes are scaled by a/255 and its fourth byte
/// becomes a. Pixel format 4 scales in linear light,
///   c' = linearToSrgbByte(a * gammaToLinear(c) * 0.003921569)   (32-bit floats),
/// any other format in integers, c' = (t + (t >> 8) + 1) >> 8 with t = c * a + 127.
/// Black in the mask keeps a pixel; white makes it transparent black.
void applyMask(const PixelRows& image, int32_t pixelFormat, const PixelRows& mask) noexcept;

/// Clears the fourth byte (alpha) of every pixel equal in all four bytes to the key, the
/// pixel at index (rowStride x y) / 4 + x. Nothing happens when (x, y) lies outside the
/// image (x or y negative, x >= width, y >= height) or outside the buffer.
void applyKeyColour(const PixelRows& image, int32_t x, int32_t y) noexcept;

/// One bit per pixel (bit x % 8 of byte y * maskStride + x / 8), set where the pixel at
/// index (rowStride x y) / 4 + x has a non-zero fourth byte. Rows hold width / 8 + 1
/// bytes; only the columns a row of the buffer holds (rowStride / 4) are read, the rest
/// stay clear, and a row too narrow for them all is stored narrower. Throws what
/// allocating the mask throws.
std::vector<uint8_t> buildHitMask(const PixelRows& image, uint32_t& maskStride);

/// The bit of (x, y); false outside the stored rows and columns.
bool hitMaskBit(const std::vector<uint8_t>& mask, uint32_t maskStride, int64_t x, int64_t y) noexcept;

}  // namespace gmpi_gui
