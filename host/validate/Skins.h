// The skins kvxhost validate gives image controls: pictures of several sizes and frame
// layouts with metadata files of every kind (none, ordinary, odd numbers, random bytes
// of an overstated size) and a mask, all served from memory by the recording graphics
// services and the GUI host's files, so that an image control is checked without any
// file on disk. The host's real drawing services read the same pictures as files encoded
// after their names (PNG or BMP), also from memory (SkinFiles).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "RecordingGraphics.h"
#include "SkinFolders.h"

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

// Image files held in memory by path, for the real drawing services' loadImageFile.
class SkinFiles final : public graphics::SkinSource {
public:
    std::vector<uint8_t> read(const std::string& path) const override;
    std::map<std::string, std::vector<uint8_t>> files;
};

// The same for the real drawing services: names and metadata through the GUI host's
// files, the image and mask encoded (PNG, or BMP for a ".bmp" name) into images.
void serveSkin(const Skin& skin, SkinFiles& images, HostFiles& files);

}  // namespace kvxhost::validate
