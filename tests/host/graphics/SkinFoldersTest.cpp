// Skin names resolved from the given folders and files opened from them, never from
// anywhere else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "MpString.h"
#include "RefPtr.h"
#include "SkinFolders.h"
#include "Subprocess.h"

namespace kvx_test {
namespace {

using kvxhost::graphics::GraphicsLog;
using kvxhost::graphics::SkinFolders;

class Skins : public testing::Test {
protected:
    // Builds the scratch tree. knob.png sits in both a and b with different contents, so the test
    // can tell which folder a name resolved in. Two symlinks in a point elsewhere: escape.txt
    // leads out to outside, and sideways.txt leads into b.
    Skins() {
        // "a" comes before "a/sub" because mkdir does not create parent folders; the results are
        // not checked.
        for (const char* dir : {"a", "a/sub", "b", "outside"}) ::mkdir(folder.file(dir).c_str(), 0755);
        folder.write("a/knob.png", "first");
        folder.write("b/knob.png", "second");
        folder.write("b/only-b.txt", "b's");
        folder.write("a/sub/k.txt", "nested");
        folder.write("outside/secret.txt", "not a skin");
        ::symlink("../outside/secret.txt", folder.file("a/escape.txt").c_str());
        ::symlink("../b/only-b.txt", folder.file("a/sideways.txt").c_str());  // into another skin folder
    }
    // Returns the canonical absolute path, or an empty string if the path does not exist. Expected
    // paths are compared in this form, so sideways.txt must come back as b/only-b.txt's real path.
    std::string real(const std::string& name) const {
        char resolved[4096];
        return ::realpath(folder.file(name).c_str(), resolved) != nullptr ? resolved : "";
    }
    // Matches a substring against every logged message, not just the first.
    bool logMentions(const std::string& words) const {
        for (const std::string& m : log.messages())
            if (m.find(words) != std::string::npos) return true;
        return false;
    }
    ScratchFolder folder;
    GraphicsLog log;
};

TEST_F(Skins, NamesResolveInTheFirstFolderThatHoldsThemAndNowhereElse) {
    // Folder a is listed before b, so knob.png must resolve to a's copy ("first").
    const SkinFolders skins({folder.file("a"), folder.file("b")});
    struct Case {
        const char* name;
        const char* type;
        const char* found;   // relative to the scratch folder; empty: not found
        const char* logged;  // words of the message; empty: none
    };
    const Case cases[] = {
        {"knob.png", "Image", "a/knob.png", ""},
        {"only-b.txt", "ImageMeta", "b/only-b.txt", ""},
        {"sub\\k.txt", "ImageMeta", "a/sub/k.txt", ""},
        {"./sub//k.txt", "ImageMeta", "a/sub/k.txt", ""},
        {"sideways.txt", "ImageMeta", "b/only-b.txt", ""},
        {"../outside/secret.txt", "ImageMeta", "", "climbs out of its folder"},
        {"sub/../../outside/secret.txt", "Image", "", "climbs out of its folder"},
        {"sub\\..\\knob.png", "Image", "", "climbs out of its folder"},
        {"/etc/hostname", "Image", "", "an absolute path"},
        {"\\etc\\hostname", "Image", "", "an absolute path"},
        {"C:\\skins\\knob.png", "Image", "", "an absolute path"},
        {"escape.txt", "ImageMeta", "", "leads outside the skin folders"},
        {"", "Image", "", "an empty name"},
        {"knob.png", "Font", "", "not one this host serves"},
        {"missing.png", "Image", "", "in none of the skin folders"},
        {"missing_mask.bmp", "Image", "", ""},
        {"missing.txt", "ImageMeta", "", ""},
        {"sub", "Image", "", "in none of the skin folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so messages from one case cannot satisfy or fail the
        // next.
        log.clear();
        gmpi_sdk::MpString text;
        const int32_t result = kvxhost::graphics::findSkinResource(skins, log, c.name, c.type, &text);
        // Separator variants like "sub\\k.txt" and "./sub//k.txt" must all yield the same
        // canonical path of a/sub/k.txt.
        if (*c.found != '\0') {
            EXPECT_EQ(result, gmpi::RESULT_OK);
            EXPECT_EQ(text.str(), real(c.found));
        } else {
            EXPECT_EQ(result, gmpi::RESULT_FAIL);
            EXPECT_EQ(text.str(), "");
        }
        if (*c.logged != '\0') {
            // The log may be empty when this fails, hence the guard before indexing.
            EXPECT_TRUE(logMentions(c.logged)) << (log.messages().empty() ? "" : log.messages()[0]);
        } else {
            // Indexing [0] is fine here: gtest evaluates the streamed message only when the check
            // fails, which means the log is non-empty.
            EXPECT_TRUE(log.messages().empty()) << log.messages()[0];
        }
    }
}

TEST_F(Skins, OnlyFilesInsideTheFoldersOpenAndTheyReadOnFromWhereTheyWere) {
    const SkinFolders skins({folder.file("a")});
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> object;
    // Skins here holds only folder a; the file is named by its canonical absolute path.
    ASSERT_EQ(kvxhost::graphics::openSkinFile(skins, log, real("a/sub/k.txt").c_str(),
                                              reinterpret_cast<gmpi::IMpUnknown**>(object.put())),
              gmpi::RESULT_OK);
    auto* file = static_cast<gmpi::IHostFile*>(object.get());
    int64_t size = 0;
    file->getFileSize(&size);
    EXPECT_EQ(size, 6);
    // Tracing the two reads of the 6-byte "nested": the first read fills "ne"; the second asks for
    // 7 bytes but gets the 4 left, "sted", continuing at offset 2, so bytes[6] keeps its '-'.
    char bytes[8] = "-------";
    file->read(bytes, 2, 0);
    file->read(bytes + 2, 7, 0);  // more than is left: the rest stays as it was
    EXPECT_EQ(std::string(bytes, 7), "nested-");

    struct Refused {
        std::string path;
        bool logged;
    };
    // The empty path is refused without logging. Every other case logs exactly one message: a file
    // outside, b's file (b is not a skin folder here), a symlink leading out, a folder, and a
    // device.
    for (const Refused& r :
         {Refused{"", false}, Refused{real("outside/secret.txt"), true}, Refused{real("b/knob.png"), true},
          Refused{folder.file("a/escape.txt"), true}, Refused{real("a/sub"), true}, Refused{"/dev/zero", true}}) {
        SCOPED_TRACE(r.path);
        log.clear();
        // out starts non-null, so the check below proves a refusal writes nullptr back.
        gmpi::IMpUnknown* out = reinterpret_cast<gmpi::IMpUnknown*>(&log);
        EXPECT_EQ(kvxhost::graphics::openSkinFile(skins, log, r.path.c_str(), &out), gmpi::RESULT_FAIL);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(log.messages().size(), r.logged ? 1u : 0u);
    }
    // The constructor throws for a folder that does not exist and for a path that is a file.
    EXPECT_THROW(SkinFolders({folder.file("nowhere")}), std::runtime_error);
    EXPECT_THROW(SkinFolders({folder.file("a/knob.png")}), std::runtime_error);
}

}  // namespace
}  // namespace kvx_test
