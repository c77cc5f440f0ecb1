#pragma once

#include <cstdint>
#include <string>

namespace kvxhost {

// Whether kvxhost diff takes the file for a PNG image: its name ends in .png, in any case.
bool isPngName(const std::string& name);

struct ImageDiffOptions {
    std::string a, b;
    int64_t maxChannelDifference = 0;  // 0 to 255
    int64_t maxChangedPixels = 0;
    std::string diffImage;  // empty: A's name ending in .diff.png
};

// kvxhost diff A.png B.png: compares two PNG images. Files with the same bytes are
// identical at once; otherwise both are decoded and compared pixel by pixel (8-bit RGBA as
// the files hold them). A pixel is changed when one of its channels differs by more than
// maxChannelDifference, or when it lies in one image only; the images pass when they have
// the same size and at most maxChangedPixels changed pixels. When any pixel differs at
// all, a diff image over both images' area is written (DiffImageFile): unchanged pixels
// pale, changed ones red, deeper for larger differences, full red where only one image
// has a pixel. Its destination is checked before anything is read (Destinations): never
// A or B, a library or description, anything but a regular file, or an existing file
// that is not an earlier diff image.
// Returns the exit status: 0 pass, 1 differ, 2 file error.
int compareImages(ImageDiffOptions options);

}  // namespace kvxhost
