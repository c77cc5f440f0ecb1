#include "ImageDiff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "Canvas.h"
#include "CommandLine.h"
#include "ImageDecoder.h"
#include "RegularFile.h"

namespace kvxhost {

namespace {

bool isPngName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

struct ImageDiffOptions {
    std::vector<std::string> files;
    int64_t maxChannelDifference = 0;
    int64_t maxChangedPixels = 0;
    std::string diffImage;  // empty: beside A
};

std::optional<int> parseOptions(const std::vector<std::string>& args, ImageDiffOptions& options) {
    CommandLine line("diff", "A.png B.png [options]",
                     "Compares two PNG images: the same bytes are identical at once; otherwise both are\n"
                     "decoded and compared pixel by pixel (8-bit red, green, blue, alpha). Prints the\n"
                     "largest channel difference with where it is, and the number of changed pixels.",
                     "exit status: 0 when the images have the same size and no more changed pixels than\n"
                     "allowed; 1 when they differ beyond that or in size; 2 on a usage or file error\n");
    CLI::App& app = line.app();
    options.files.resize(2);
    app.add_option("A.png", options.files[0], "one image")->required()->type_name("");
    app.add_option("B.png", options.files[1], "the image to compare it with")->required()->type_name("");
    app.add_option("--max-channel-difference", options.maxChannelDifference,
                   "a pixel whose channels all differ by at most N\n(0 to 255) counts as unchanged (default 0)")
        ->type_name("N")
        ->check(wholeNumberValidator("a whole number from 0 to 255", 0, 255));
    app.add_option("--max-changed-pixels", options.maxChangedPixels,
                   "the images pass with at most N changed pixels\n(default 0)")
        ->type_name("N")
        ->check(wholeNumberValidator("a whole number of pixels", 0, INT64_MAX));
    app.add_option("--diff-image", options.diffImage,
                   "where the diff image goes when any pixel differs\n(default: A's name ending in .diff.png); "
                   "unchanged\npixels pale, changed ones red")
        ->type_name("PATH")
        ->check(
            CLI::Validator([](std::string& text) { return text.empty() ? std::string("needs a path") : std::string(); },
                           "PATH"));
    const int status = line.parse(args);
    if (status >= 0) return status;
    if (!isPngName(options.files[0]) || !isPngName(options.files[1])) {
        return line.usageError("an image is compared only with another PNG image");
    }
    if (options.diffImage.empty()) {
        const std::string& a = options.files[0];
        options.diffImage = a.substr(0, a.size() - 4) + ".diff.png";
    }
    return std::nullopt;
}

graphics::DecodedImage decodeFile(const std::vector<uint8_t>& bytes, const std::string& path) {
    if (bytes.size() < 8 || bytes[0] != 0x89 || bytes[1] != 'P') throw std::runtime_error(path + ": not a PNG image");
    graphics::DecodeResult decoded = graphics::decodeImage(bytes.data(), bytes.size());
    if (!decoded.image) throw std::runtime_error(path + ": " + decoded.error);
    return std::move(*decoded.image);
}

// Unchanged pixels as a pale grey of A's brightness; differing ones red, deeper for a
// larger difference (the faintest still plain to see).
uint8_t pale(const uint8_t* p) {
    const int lightness = (p[0] * 2 + p[1] * 5 + p[2]) / 8 * p[3] / 255 + (255 - p[3]);
    return static_cast<uint8_t>(192 + lightness / 4);
}

}  // namespace

bool isImageDiff(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return !a.empty() && a[0] != '-' && isPngName(a); });
}

int runImageDiff(const std::vector<std::string>& args) {
    ImageDiffOptions options;
    if (const std::optional<int> status = parseOptions(args, options)) return *status;
    try {
        const std::vector<uint8_t> bytesA = readRegularFile(options.files[0], "PNG image");
        const std::vector<uint8_t> bytesB = readRegularFile(options.files[1], "PNG image");
        const graphics::DecodedImage a = decodeFile(bytesA, options.files[0]);
        const graphics::DecodedImage b = decodeFile(bytesB, options.files[1]);
        if (bytesA == bytesB) {
            std::printf("identical files (%u x %u pixels)\npass\n", a.width, a.height);
            return 0;
        }
        if (a.width != b.width || a.height != b.height) {
            std::printf("sizes differ: A is %u x %u pixels, B is %u x %u\nFAIL: the sizes differ\n", a.width, a.height,
                        b.width, b.height);
            return 1;
        }

        int64_t differing = 0, changed = 0;
        int largest = 0;
        size_t largestAt = 0;
        int largestChannel = 0;
        graphics::DecodedImage diff;
        diff.width = a.width;
        diff.height = a.height;
        diff.rgba.resize(a.rgba.size());
        for (size_t i = 0; i < a.rgba.size(); i += 4) {
            int worst = 0, channel = 0;
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(a.rgba[i + static_cast<size_t>(c)] - b.rgba[i + static_cast<size_t>(c)]);
                if (d > worst) {
                    worst = d;
                    channel = c;
                }
            }
            uint8_t* out = &diff.rgba[i];
            if (worst == 0) {
                const uint8_t grey = pale(&a.rgba[i]);
                out[0] = out[1] = out[2] = grey;
            } else {
                ++differing;
                if (worst > options.maxChannelDifference) ++changed;
                out[0] = 255;
                out[1] = out[2] = static_cast<uint8_t>(200 - worst * 200 / 255);
            }
            out[3] = 255;
            if (worst > largest) {
                largest = worst;
                largestAt = i / 4;
                largestChannel = channel;
            }
        }
        const int64_t total = static_cast<int64_t>(a.width) * a.height;
        if (differing == 0) {
            std::printf("identical pixels (%u x %u; the files differ in how they are stored)\npass\n", a.width,
                        a.height);
            return 0;
        }
        static const char* const channels[] = {"red", "green", "blue", "alpha"};
        const size_t at = largestAt * 4 + static_cast<size_t>(largestChannel);
        std::printf("largest channel difference: %d at pixel (%zu, %zu), %s: A %u, B %u (tolerance %lld)\n", largest,
                    largestAt % a.width, largestAt / a.width, channels[largestChannel], a.rgba[at], b.rgba[at],
                    static_cast<long long>(options.maxChannelDifference));
        std::printf("changed pixels: %lld of %lld differ by more than %lld (tolerance %lld); %lld differ at all\n",
                    static_cast<long long>(changed), static_cast<long long>(total),
                    static_cast<long long>(options.maxChannelDifference),
                    static_cast<long long>(options.maxChangedPixels), static_cast<long long>(differing));
        graphics::writePng(diff, options.diffImage);
        std::printf("diff image: %s\n", options.diffImage.c_str());
        if (changed <= options.maxChangedPixels) {
            std::printf("pass\n");
            return 0;
        }
        std::printf("FAIL: %lld pixels changed, more than %lld\n", static_cast<long long>(changed),
                    static_cast<long long>(options.maxChangedPixels));
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvxhost diff: %s\n", e.what());
        return 2;
    }
}

}  // namespace kvxhost
