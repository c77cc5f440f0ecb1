/*
 * Compares two PNG files, reports to standard output and writes a diff picture where pixels
 * differ. compareImages first checks every path through Destinations, then reads and decodes both
 * files. It walks the union of both images' areas once, counting differing and over-tolerance
 * pixels, tracking the single largest channel difference and painting the diff image as it goes.
 * Any exception from reading, decoding or writing lands in the catch, which reports on stderr and
 * returns 2.
 */
#include "ImageDiff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "Destinations.h"
#include "DiffImageFile.h"
#include "ImageDecoder.h"
#include "RegularFile.h"

namespace kvxhost {

namespace {

graphics::DecodedImage decodeFile(const std::vector<uint8_t>& bytes, const std::string& path) {
    // Only the first two of the eight signature bytes are checked here, so a plainly foreign file
    // is named as not a PNG; anything else wrong is left to the decoder's own error text.
    if (bytes.size() < 8 || bytes[0] != 0x89 || bytes[1] != 'P') throw std::runtime_error(path + ": not a PNG image");
    graphics::DecodeResult decoded = graphics::decodeImage(bytes.data(), bytes.size());
    if (!decoded.image) throw std::runtime_error(path + ": " + decoded.error);
    return std::move(*decoded.image);
}

// Unchanged pixels as a pale grey of A's brightness; differing ones red, deeper for a
// larger difference (the faintest still plain to see).
uint8_t pale(const uint8_t* p) {
    // Weights the channels 2:5:1 over 8, scales by alpha and composites over white: opaque black
    // gives 0, opaque white (510+1275+255)/8 = 255, and a fully transparent pixel 255 whatever its
    // colour.
    const int lightness = (p[0] * 2 + p[1] * 5 + p[2]) / 8 * p[3] / 255 + (255 - p[3]);
    // Maps 0..255 onto 192..255, so an unchanged pixel is never darker than light grey and stays
    // distinct from the red marks.
    return static_cast<uint8_t>(192 + lightness / 4);
}

}  // namespace

bool isPngName(const std::string& name) {
    // The four-character tail taken below needs a name at least that long.
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

int compareImages(ImageDiffOptions options) {
    try {
        // Drops A's last four characters: shots/a.png gives shots/a.diff.png.
        if (options.diffImage.empty()) options.diffImage = options.a.substr(0, options.a.size() - 4) + ".diff.png";
        // Before anything is read: a diff image that could not be written is known at once.
        media::Destinations destinations;
        destinations.reads(options.a, "image A");
        destinations.reads(options.b, "image B");
        media::Destinations::Kind diffImage;
        diffImage.what = "the diff image";
        diffImage.isEarlier = isDiffImage;
        diffImage.earlierWhat = "a diff image of kvxhost diff";
        // An existing file at this path is accepted only when isDiffImage recognises it as an
        // earlier diff image.
        destinations.check(options.diffImage, diffImage);

        const std::vector<uint8_t> bytesA = readRegularFile(options.a, "PNG image");
        const std::vector<uint8_t> bytesB = readRegularFile(options.b, "PNG image");
        const graphics::DecodedImage a = decodeFile(bytesA, options.a);
        const graphics::DecodedImage b = decodeFile(bytesB, options.b);
        // Compared only after both decode, so a byte-identical pair that cannot be decoded still
        // ends with 2.
        if (bytesA == bytesB) {
            std::printf("identical files (%u x %u pixels)\npass\n", a.width, a.height);
            return 0;
        }
        const bool sameSize = a.width == b.width && a.height == b.height;
        if (!sameSize) {
            std::printf("sizes differ: A is %u x %u pixels, B is %u x %u; a pixel of one only counts as changed\n",
                        a.width, a.height, b.width, b.height);
        }

        // Over both images' area: a pixel that only one of them has is changed.
        graphics::DecodedImage diff;
        diff.width = std::max(a.width, b.width);
        diff.height = std::max(a.height, b.height);
        const int64_t total = int64_t{diff.width} * diff.height;
        // Two images of the largest size, one wide and one tall, would make one far larger.
        const bool drawn = static_cast<uint64_t>(total) <= graphics::maxImagePixels;
        if (drawn) diff.rgba.resize(size_t{diff.width} * diff.height * 4);
        uint8_t scratch[4];
        int64_t differing = 0, changed = 0;
        int largest = 0;
        uint32_t largestX = 0, largestY = 0;
        int largestChannel = 0;
        for (uint32_t y = 0; y < diff.height; ++y) {
            for (uint32_t x = 0; x < diff.width; ++x) {
                uint8_t* out = drawn ? &diff.rgba[(size_t{y} * diff.width + x) * 4] : scratch;
                out[3] = 255;
                const bool inA = x < a.width && y < a.height, inB = x < b.width && y < b.height;
                // Outside the overlap a pixel counts as both differing and changed whatever the
                // tolerance, and is painted full red.
                if (!inA || !inB) {
                    ++differing;
                    ++changed;
                    out[0] = 255;
                    out[1] = out[2] = 0;
                    continue;
                }
                const uint8_t* pa = &a.rgba[(size_t{y} * a.width + x) * 4];
                const uint8_t* pb = &b.rgba[(size_t{y} * b.width + x) * 4];
                int worst = 0, channel = 0;
                // A strict comparison keeps the first channel with the largest difference, so red
                // wins a tie with alpha.
                for (int c = 0; c < 4; ++c) {
                    const int d = std::abs(pa[c] - pb[c]);
                    if (d > worst) {
                        worst = d;
                        channel = c;
                    }
                }
                if (worst == 0) {
                    out[0] = out[1] = out[2] = pale(pa);
                    continue;
                }
                ++differing;
                // Every nonzero difference is drawn, but only one above the tolerance counts
                // toward the pass limit.
                if (worst > options.maxChannelDifference) ++changed;
                out[0] = 255;
                // Depth follows the worst channel: a difference of 1 gives 200 - 0 = 200 (pale
                // pink), 128 gives 200 - 100 = 100, and 255 gives 0 (pure red).
                out[1] = out[2] = static_cast<uint8_t>(200 - worst * 200 / 255);
                if (worst > largest) {
                    largest = worst;
                    largestX = x;
                    largestY = y;
                    largestChannel = channel;
                }
            }
        }
        if (differing == 0) {
            std::printf("identical pixels (%u x %u; the files differ in how they are stored)\npass\n", a.width,
                        a.height);
            return 0;
        }
        static const char* const channels[] = {"red", "green", "blue", "alpha"};
        // Zero here means every differing pixel lay in one image only.
        if (largest > 0) {
            // Each offset uses its own image's width, since the same (x, y) sits at a different
            // index when the widths differ.
            const size_t atA = (size_t{largestY} * a.width + largestX) * 4 + static_cast<size_t>(largestChannel);
            const size_t atB = (size_t{largestY} * b.width + largestX) * 4 + static_cast<size_t>(largestChannel);
            std::printf("largest channel difference: %d at pixel (%u, %u), %s: A %u, B %u (tolerance %lld)\n", largest,
                        largestX, largestY, channels[largestChannel], a.rgba[atA], b.rgba[atB],
                        static_cast<long long>(options.maxChannelDifference));
        } else {
            std::printf("largest channel difference: 0 where both images have pixels\n");
        }
        std::printf("changed pixels: %lld of %lld differ by more than %lld (tolerance %lld); %lld differ at all\n",
                    static_cast<long long>(changed), static_cast<long long>(total),
                    static_cast<long long>(options.maxChannelDifference),
                    static_cast<long long>(options.maxChangedPixels), static_cast<long long>(differing));
        if (drawn) {
            writeDiffImage(diff, options.diffImage);
            std::printf("diff image: %s\n", options.diffImage.c_str());
        } else {
            std::printf("diff image: none; both images together are %u x %u pixels, more than an image may have\n",
                        diff.width, diff.height);
        }
        std::string failure;
        if (!sameSize) failure = "the sizes differ";
        // The count includes pixels in one image only, so a size mismatch can fail on both
        // grounds, joined by "; ".
        if (changed > options.maxChangedPixels)
            failure += (failure.empty() ? "" : "; ") + std::to_string(changed) + " pixels changed, more than " +
                       std::to_string(options.maxChangedPixels);
        if (failure.empty()) {
            std::printf("pass\n");
            return 0;
        }
        std::printf("FAIL: %s\n", failure.c_str());
        return 1;
    } catch (const std::exception& e) {
        // Flushes the report printed so far so it comes before the error line when both streams go
        // to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "kvxhost diff: %s\n", e.what());
        return 2;
    }
}

}  // namespace kvxhost
