// Skin images for the tests of image controls: in-memory bitmaps served by the
// recording drawing factory, and the names and metadata files the host resolves for
// them, so that a control loads an image without any file on disk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GraphicsHarness.h"
#include "RecordingGraphics.h"

namespace kvx_test {

// width x height pixels, each of the four bytes given, rows without padding.
kvxhost::FakeImage solidImage(uint32_t width, uint32_t height, std::array<uint8_t, 4> pixel, int32_t pixelFormat = 0);

// Makes name resolve (type "Image") to "/skins/" + name, decoded as image. With metadata,
// also a metadata file: metadataName (default: name up to its last '.', plus ".txt")
// resolves (type "ImageMeta") to "/skins/" + that name, holding the given bytes.
void addSkin(GraphicsHarness& h, const std::string& name, kvxhost::FakeImage image,
             const std::optional<std::string>& metadata = std::nullopt, std::string metadataName = {});

// The ids of the bitmaps loadImageFile handed out so far (0 for a refused or failed one).
std::vector<int32_t> loadedBitmaps(const kvxhost::RecordingGraphics& graphics);

// The drawBitmap calls of a render, read back: destination, opacity, source, mode, bitmap.
struct DrawnBitmap {
    std::vector<float> destination;
    float opacity;
    std::vector<float> source;
    int32_t interpolation;
    int32_t bitmap;
};
std::vector<DrawnBitmap> drawnBitmaps(const std::vector<kvxhost::GfxCall>& calls);

// Values the GUI sent on one pin, in order.
std::vector<float> floatsSent(const GraphicsHarness& h, int32_t pin);
std::vector<int32_t> intsSent(const GraphicsHarness& h, int32_t pin);
std::vector<bool> boolsSent(const GraphicsHarness& h, int32_t pin);
std::vector<std::u16string> textsSent(const GraphicsHarness& h, int32_t pin);

}  // namespace kvx_test
