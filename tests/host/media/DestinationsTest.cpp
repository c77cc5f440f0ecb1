// Where a command may write, at the edges of each rule: a name that only starts like
// another output's, a folder whose name only starts like the output folder's, and links
// whose targets are a library or its description by name alone.
#include "Destinations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

namespace fs = std::filesystem;
using kvxhost::media::Destinations;

struct Case {
    const char* name;
    std::vector<std::string> earlier;  // outputs checked before, each accepted
    std::string path;                  // the one judged
    std::string refusal;               // empty: accepted
};

// Checks the case's outputs in order, in a folder with the library lib/Foo.kvx (and its
// description), the output folder o, its sibling o2 and a few links; answers the refusal.
std::string judge(const kvx_test::ScratchFolder& scratch, const Case& c, bool confined) {
    Destinations destinations;
    if (confined) destinations.confineTo(scratch.file("o"));
    Destinations::Kind kind;
    kind.makesFolders = true;
    for (const std::string& path : c.earlier) destinations.check(scratch.file(path), kind);
    return kvx_test::messageOf([&] { destinations.check(scratch.file(c.path), kind); });
}

TEST(Destinations, RulesHoldExactlyAtTheirBoundaries) {
    kvx_test::ScratchFolder scratch;
    for (const char* folder : {"lib", "o", "o/sub", "o2", "other"}) fs::create_directory(scratch.file(folder));
    scratch.write("lib/Foo.kvx", "a library");
    scratch.write("lib/Foo.json", "its description");
    scratch.write("lib/Foo.kvx2", "no library");
    scratch.write("lib/Foo.jsonx", "no description");
    scratch.write("lib/Bar.json", "no library beside it");
    scratch.write("lib/Solo.kvx", "a library without its description");
    fs::create_directory_symlink("../o2", scratch.file("o/to-sibling"));
    fs::create_directory_symlink("sub", scratch.file("o/to-sub"));
    fs::create_symlink("../lib/Foo.kvx", scratch.file("o/lib.jsonl"));
    fs::create_symlink("../lib/Foo.json", scratch.file("o/description.jsonl"));
    fs::create_symlink("../lib/Foo.kvx2", scratch.file("o/not-lib.jsonl"));
    fs::create_symlink("../lib/Foo.jsonx", scratch.file("o/not-description.jsonl"));

    const std::string written = " is written as a file, and this needs it as a folder";
    const std::string needed = " needs a folder of that name, and this is a file";
    // clang-format off
    const Case clashes[] = {
        {"a file beside one whose name it starts", {"o/a.wav"}, "o/a.wav2/b.wav", ""},
        {"and the other way round", {"o/a.wav2/b.wav"}, "o/a.wav", ""},
        {"a file below another", {"o/a.wav"}, "o/a.wav/b.wav", scratch.file("o/a.wav") + written},
        {"a file where another needs a folder", {"o/a.wav/b.wav"}, "o/a.wav", scratch.file("o/a.wav/b.wav") + needed},
        {"one file twice", {"o/a.wav"}, "o/a.wav", "it is the same file as " + scratch.file("o/a.wav")},
        {"a library through a link", {}, "o/lib.jsonl", "it is a library (.kvx)"},
        {"a description through a link", {}, "o/description.jsonl",
         "it is the description of the library " + scratch.file("lib/Foo.kvx")},
        {"a name that only starts like a library's", {}, "o/not-lib.jsonl", ""},
        {"a name that only starts like a description's", {}, "o/not-description.jsonl", ""},
        {"a description with no library beside it", {}, "lib/Bar.json", ""},
        {"a new file under a library's name", {}, "other/New.kvx", "it would be named as a library (.kvx)"},
        {"a new description beside a library", {}, "lib/Solo.json",
         "it would be the description of the library " + scratch.file("lib/Solo.kvx")},
    };
    // clang-format on
    for (const Case& c : clashes) {
        SCOPED_TRACE(c.name);
        const std::string said = judge(scratch, c, false);
        if (c.refusal.empty())
            EXPECT_EQ(said, "(no exception)");
        else
            EXPECT_NE(said.find(": cannot write an output there: " + c.refusal), std::string::npos) << said;
    }

    const std::string outside = "outside the output folder " + scratch.file("o");
    // clang-format off
    const Case confined[] = {
        {"the output folder itself", {}, "o/a.wav", ""},
        {"a folder in it through a link", {}, "o/to-sub/a.wav", ""},
        {"a sibling whose name it starts, through a link", {}, "o/to-sibling/a.wav", outside},
        {"that sibling named directly", {}, "o2/a.wav", outside},
        {"a folder above it", {}, "a.wav", outside},
    };
    // clang-format on
    for (const Case& c : confined) {
        SCOPED_TRACE(c.name);
        const std::string said = judge(scratch, c, true);
        if (c.refusal.empty())
            EXPECT_EQ(said, "(no exception)");
        else
            EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    }
}

}  // namespace
