// kvxhost diff on PNG images, run as a process: identical bytes, identical pixels stored
// differently, differences within and beyond the tolerances, sizes, and bad files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Canvas.h"
#include "ImageDecoder.h"
#include "Subprocess.h"

namespace {

using kvxhost::graphics::DecodedImage;

struct DiffRun {
    int status = -1;
    std::string output;
};

DiffRun kvxhostDiff(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KVXHOST, "diff"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto finished = kvx_test::runProgram(argv);
    return {finished.status, finished.out + finished.err};
}

DecodedImage gradient(uint32_t width, uint32_t height) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 90, 255});
    return image;
}

std::string write(const kvx_test::ScratchFolder& dir, const std::string& name, const DecodedImage& image) {
    kvxhost::graphics::writePng(image, dir.file(name));
    return dir.file(name);
}

DecodedImage read(const std::string& path) {
    const std::string bytes = kvx_test::readFile(path);
    auto decoded = kvxhost::graphics::decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return decoded.image ? *decoded.image : DecodedImage{};
}

bool has(const DiffRun& run, const std::string& words) { return run.output.find(words) != std::string::npos; }

TEST(ImageDiff, SamePixelsPassWhetherOrNotTheBytesAgree) {
    kvx_test::ScratchFolder dir;
    const std::string a = write(dir, "a.png", gradient(8, 6));
    const std::string copy = dir.write("copy.png", kvx_test::readFile(a));
    const DiffRun same = kvxhostDiff({a, copy});
    EXPECT_EQ(same.status, 0) << same.output;
    EXPECT_TRUE(has(same, "identical files"));

    // The knob skin as the script stored it and as this host stores it.
    const std::string skin = KVX_SKINS "/knob.png";
    const std::string again = write(dir, "again.png", read(skin));
    ASSERT_NE(kvx_test::readFile(skin), kvx_test::readFile(again));
    const DiffRun stored = kvxhostDiff({again, skin});  // a diff image would go beside A
    EXPECT_EQ(stored.status, 0) << stored.output;
    EXPECT_TRUE(has(stored, "identical pixels"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "again.png", "copy.png"}));  // no diff image
}

TEST(ImageDiff, DifferencesAreMeasuredAgainstBothTolerancesAndDrawn) {
    kvx_test::ScratchFolder dir;
    DecodedImage changedImage = gradient(8, 6);
    changedImage.rgba[(2 * 8 + 3) * 4 + 1] = static_cast<uint8_t>(changedImage.rgba[(2 * 8 + 3) * 4 + 1] + 3);
    changedImage.rgba[(5 * 8 + 7) * 4 + 2] = static_cast<uint8_t>(changedImage.rgba[(5 * 8 + 7) * 4 + 2] - 40);
    const std::string a = write(dir, "a.png", changedImage);
    const std::string b = write(dir, "b.png", gradient(8, 6));
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {{}, 1, "FAIL: 2 pixels changed, more than 0"},
        {{"--max-channel-difference", "3"}, 1, "changed pixels: 1 of 48 differ by more than 3"},
        {{"--max-channel-difference=40"}, 0, "changed pixels: 0 of 48"},
        {{"--max-changed-pixels", "2"}, 0, "pass"},
        {{"--max-channel-difference", "3", "--max-changed-pixels", "1"}, 0, "pass"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{a, b};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const DiffRun run = kvxhostDiff(args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(has(run, c.words)) << run.output;
        EXPECT_TRUE(has(run, "largest channel difference: 40 at pixel (7, 5), blue: A 50, B 90")) << run.output;
    }
    const DecodedImage diff = read(dir.file("a.diff.png"));
    ASSERT_EQ(diff.width, 8u);
    const auto at = [&](uint32_t x, uint32_t y) { return &diff.rgba[(y * 8 + x) * 4]; };
    EXPECT_EQ(at(3, 2)[0], 255);
    EXPECT_GT(at(3, 2)[1], at(7, 5)[1]);  // the larger difference is the deeper red
    EXPECT_EQ(at(0, 0)[0], at(0, 0)[1]);  // unchanged: grey
    EXPECT_GE(at(0, 0)[0], 192);

    const DiffRun elsewhere = kvxhostDiff({a, b, "--diff-image", dir.file("d.png")});
    EXPECT_TRUE(has(elsewhere, "diff image: " + dir.file("d.png"))) << elsewhere.output;
    EXPECT_EQ(read(dir.file("d.png")).rgba, diff.rgba);
}

// A PNG cut short is no image to compare, even where its first rows would match: the
// file that is cut is named.
TEST(ImageDiff, ATruncatedImageIsNamedNotCompared) {
    kvx_test::ScratchFolder dir;
    const std::string a = write(dir, "a.png", gradient(64, 64));
    const std::string bytes = kvx_test::readFile(a);
    const std::string cut = dir.write("cut.png", bytes.substr(0, bytes.size() / 3));
    const DiffRun run = kvxhostDiff({a, cut});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(has(run, cut + ": a truncated PNG image")) << run.output;
}

TEST(ImageDiff, SizesAndBadFilesAreReported) {
    kvx_test::ScratchFolder dir;
    const std::string a = write(dir, "a.png", gradient(8, 6));
    const std::string wide = write(dir, "wide.png", gradient(9, 6));
    const std::string text = dir.write("text.png", "not an image");
    const std::string bmp = dir.write("b.bmp", "BM");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string words;
    };
    const Case cases[] = {
        {{a, text}, 2, "text.png: not a PNG image"},
        {{a, dir.file("missing.png")}, 2, "missing.png"},
        {{a, bmp}, 2, "taken for a PNG image and B (" + bmp + ") for an audio file"},
        {{bmp, a}, 2, "an audio file is compared only with another audio file, and a PNG image only with another"},
        {{a}, 2, "B is required"},
        {{a, a, "--max-channel-difference", "256"}, 2, "from 0 to 255"},
        {{a, a, "--tolerance-db", "-3"}, 2, "--tolerance-db is for audio files; " + a + " and " + a + " are PNG"},
    };
    for (const Case& c : cases) {
        const DiffRun run = kvxhostDiff(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(has(run, c.words)) << run.output;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.bmp", "text.png", "wide.png"}));
}

// Images of different sizes differ, and the diff image shows it over both: where only one
// has pixels, full red; where both do, as for images of one size.
TEST(ImageDiff, DifferentSizesAreDrawnOverBoth) {
    kvx_test::ScratchFolder dir;
    const std::string a = write(dir, "a.png", gradient(8, 6));
    DecodedImage tall = gradient(5, 9);
    tall.rgba[(1 * 5 + 2) * 4] = 7;  // one changed pixel in the common area, at (2, 1)
    const std::string b = write(dir, "b.png", tall);
    const DiffRun run = kvxhostDiff({a, b});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(has(run, "sizes differ: A is 8 x 6 pixels, B is 5 x 9")) << run.output;
    // 8 x 9 in all, 5 x 6 in both: 42 in one or neither, and the one changed in both.
    EXPECT_TRUE(has(run, "changed pixels: 43 of 72")) << run.output;
    EXPECT_TRUE(has(run, "FAIL: the sizes differ; 43 pixels changed")) << run.output;
    const DecodedImage diff = read(dir.file("a.diff.png"));
    ASSERT_EQ(diff.width, 8u);
    ASSERT_EQ(diff.height, 9u);
    const auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &diff.rgba[(y * 8 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(7, 0), (std::vector<int>{255, 0, 0, 255}));  // A only
    EXPECT_EQ(at(0, 8), (std::vector<int>{255, 0, 0, 255}));  // B only
    EXPECT_EQ(at(7, 8), (std::vector<int>{255, 0, 0, 255}));  // neither: outside both
    EXPECT_EQ(at(2, 1)[0], 255);
    EXPECT_GT(at(2, 1)[1], 0);  // a smaller difference, a paler red
    EXPECT_EQ(at(0, 0)[0], at(0, 0)[1]);
    EXPECT_GE(at(0, 0)[0], 192);
}

// The diff image goes only where it harms nothing: never over A or B, a library or its
// description, anything but a regular file, or a file that is not an earlier diff image.
// Refused before anything is compared, with exit status 2.
TEST(ImageDiff, TheDiffImageNeverGoesOverAnotherFile) {
    kvx_test::ScratchFolder dir;
    DecodedImage changed = gradient(8, 6);
    changed.rgba[2] = 0;
    const std::string a = write(dir, "a.png", changed);
    const std::string b = write(dir, "b.png", gradient(8, 6));
    const std::string notes = dir.write("notes.png", "my notes");
    const std::string picture = write(dir, "picture.png", gradient(2, 2));  // a PNG, but not a diff image
    const std::string library = dir.write("Lib.kvx", "a library");
    const std::string description = dir.write("Lib.json", "its description");
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it to write would wait for a reader
    const std::string device = dir.file("null.png");
    ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
    const std::string linkToA = dir.file("link.png");
    ASSERT_EQ(::symlink("a.png", linkToA.c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.png").c_str(), 0755), 0);
    // What A's default diff image would replace: a file of the user's by that name.
    const std::string user = dir.write("user.png", kvx_test::readFile(a));
    const std::string userDiff = dir.write("user.diff.png", "the user's own file");
    const std::vector<std::string> untouched = dir.contents();
    struct Case {
        std::vector<std::string> args;
        std::string path, says;
    };
    // clang-format off
    const Case cases[] = {
        {{a, b, "--diff-image", a}, a, "it is image A (" + a + ")"},
        {{a, b, "--diff-image=" + b}, b, "it is image B (" + b + ")"},
        {{a, b, "--diff-image", linkToA}, linkToA, "it is image A"},
        {{a, b, "--diff-image", notes}, notes, "the file exists and is not a diff image of kvxhost diff"},
        {{a, b, "--diff-image", picture}, picture, "the file exists and is not a diff image"},
        {{a, b, "--diff-image", library}, library, "it is a library (.kvx)"},
        {{a, b, "--diff-image", description}, description, "it is the description of the library"},
        {{a, b, "--diff-image", fifo}, fifo, "a FIFO (named pipe) of that name is in the way"},
        {{a, b, "--diff-image", device}, device, "a character device of that name is in the way"},
        {{a, b, "--diff-image", dir.file("folder.png")}, dir.file("folder.png"), "a folder of that name is in the way"},
        {{a, b, "--diff-image", dir.file("none/d.png")}, dir.file("none/d.png"), "there is no folder " + dir.file("none")},
        {{user, b}, userDiff, "the file exists and is not a diff image"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const DiffRun run = kvxhostDiff(c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(has(run, c.path + ": cannot write the diff image there: " + c.says)) << run.output;
        EXPECT_FALSE(has(run, "changed pixels")) << run.output;  // refused before comparing
        EXPECT_EQ(dir.contents(), untouched);
    }

    // A new file, then the diff image it is now, may be written.
    for (int round = 0; round < 2; ++round) {
        const DiffRun run = kvxhostDiff({a, b, "--diff-image", dir.file("d.png")});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(read(dir.file("d.png")).width, 8u);
    }
}

}  // namespace
