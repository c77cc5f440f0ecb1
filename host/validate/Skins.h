// The skins kvxhost validate gives image controls: pictures of several sizes and frame
// layouts with metadata files of every kind (none, ordinary, odd numbers, random bytes
// of an overstated size) and a mask, all served from memory by the recording graphics
// services and the GUI host's files, so that an image control is checked without any
// file on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "RecordingGraphics.h"

namespace kvxhost::validate {

struct Skin {
    std::string label;  // for reports: "4 frames of 64 x 64, vertical"
    std::string name;   // the image name a control is given; empty: no skin at all
    FakeImage image;
    std::optional<std::string> metadata;          // "<base>.txt", type "ImageMeta"
    std::optional<int64_t> reportedMetadataSize;  // what getFileSize says, when it lies
    std::optional<FakeImage> mask;                // "<base>_mask.bmp", type "Image"
};

// No skin first, then the generated ones; the random metadata comes from seed.
std::vector<Skin> generatedSkins(uint64_t seed);

// Makes the skin's image, metadata and mask resolvable and readable through one GUI's
// host objects (nothing for the empty skin).
void serveSkin(const Skin& skin, RecordingGraphics& graphics, HostFiles& files);

}  // namespace kvxhost::validate
