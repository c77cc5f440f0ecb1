#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// Whether kvxhost diff's arguments name a PNG (by its extension, in any case): the
// images are then compared by runImageDiff instead of as audio.
bool isImageDiff(const std::vector<std::string>& args);

// kvxhost diff A.png B.png [options]: compares two PNG images. Files with the same bytes
// are identical at once; otherwise both are decoded and compared pixel by pixel (8-bit
// RGBA as the files hold them). A pixel is changed when one of its channels differs by
// more than --max-channel-difference (default 0); the images pass when they have the
// same size and at most --max-changed-pixels (default 0) changed pixels. When any pixel
// differs at all, a diff image is written (--diff-image, default A's name with
// ".diff.png"): unchanged pixels pale, changed ones red, deeper for larger differences.
// Returns the exit status: 0 pass, 1 differ, 2 usage or file error.
int runImageDiff(const std::vector<std::string>& args);

}  // namespace kvxhost
