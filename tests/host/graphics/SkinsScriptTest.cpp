// The example skins are made by scripts/make-skins; the committed files must be what
// the script makes now (PNGs compared by their pixels, the rest byte for byte).
#include <gtest/gtest.h>

#include <string>

#include "ImageDecoder.h"
#include "Subprocess.h"

namespace kvx_test {
namespace {

TEST(ExampleSkins, AreWhatTheScriptMakes) {
    ScratchFolder fresh;
    const Finished made = runProgram({KVX_SOURCE "/scripts/make-skins", fresh.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> committed = ScratchFolder::entriesOf(KVX_SKINS);
    ASSERT_EQ(fresh.entries(), committed);
    for (const std::string& name : committed) {
        SCOPED_TRACE(name);
        const std::string want = readFile(std::string(KVX_SKINS) + "/" + name);
        const std::string got = readFile(fresh.file(name));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
            const auto a = kvxhost::graphics::decodeImage(reinterpret_cast<const uint8_t*>(want.data()), want.size());
            const auto b = kvxhost::graphics::decodeImage(reinterpret_cast<const uint8_t*>(got.data()), got.size());
            ASSERT_TRUE(a.image && b.image) << a.error << b.error;
            EXPECT_EQ(a.image->width, b.image->width);
            EXPECT_EQ(a.image->height, b.image->height);
            EXPECT_TRUE(a.image->rgba == b.image->rgba);
        } else {
            EXPECT_TRUE(want == got);
        }
    }
}

}  // namespace
}  // namespace kvx_test
