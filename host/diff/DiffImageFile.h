// The diff image's file: a PNG that says in a text chunk that kvxhost diff wrote it, so
// that a later diff may replace it and nothing else. A file named like a diff image is
// not one by its name: a user's picture called a.diff.png is left alone.
#pragma once

#include <string>

#include "ImageDecoder.h"
#include "RegularFile.h"

namespace kvxhost {

// Writes the image to path whole or not at all (OutputFile), marked as a diff image.
// Throws std::runtime_error naming the file.
void writeDiffImage(const graphics::DecodedImage& image, const std::string& path);

// Whether the open file is a diff image kvxhost diff wrote: a PNG whose chunks before
// its image data carry the mark. Reads only the start of the file.
bool isDiffImage(RegularFile& file);

}  // namespace kvxhost
