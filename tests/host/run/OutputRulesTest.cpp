// Where kvxhost run may write: never over a file the run reads, a library, a description
// or anything but a regular file, never outside -o, never two outputs in each other's way;
// a refused or failed run writes nothing and leaves no folder it made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Subprocess.h"

namespace {

namespace fs = std::filesystem;

// A patch that reads every kind of file a run reads: the patch, an audio input, a MIDI
// file, a skin folder, a library and its description (copied beside it, in lib/).
struct Workspace {
    kvx_test::ScratchFolder scratch;

    Workspace() {
        fs::create_directory(scratch.file("lib"));
        for (const char* name :
             {"Tickwen.kvx", "Tickwen.json", "Quorve.kvx", "Quorve.json", "Capsotte.kvx", "Capsotte.json"})
            fs::copy_file(std::string(KVX_DIR) + "/" + name, scratch.file(std::string("lib/") + name));
        const std::vector<float> ones(400, 1.0f);
        kvxhost::media::WavWriter wav(scratch.file("in.wav"), 1, 8000);
        wav.write(ones.data(), 400);
        wav.commit();
        // One note on and off, as a standard MIDI file of one track.
        const std::vector<uint8_t> midi{'M',  'T',  'h', 'd',  0,    0,    0, 6,    0,    0,  0, 1,
                                        0,    96,   'M', 'T',  'r',  'k',  0, 0,    0,    12, 0, 0x90,
                                        0x3C, 0x40, 96,  0x80, 0x3C, 0x40, 0, 0xFF, 0x2F, 0};
        scratch.write("notes.mid", midi);
        fs::create_directory(scratch.file("skins"));
        scratch.write("skins/knob.png", "a skin");
        fs::create_directory(scratch.file("o"));
        fs::create_directory(scratch.file("elsewhere"));
    }

    // Writes the patch with these outputs and runs it into `out`; the patch stays as written.
    kvx_test::Finished run(const std::string& outputs, const std::string& out,
                           const std::string& kvxhost = KVXHOST) const {
        const std::string patch = R"({"sampleRate": 8000, "durationSamples": 800, "libraryPath": "lib",
          "modules": {"a": {"library": "Tickwen"}, "c": {"library": "Capsotte"}},
          "inputs": {"a.Gate": {"file": "in.wav"}, "a.Frequency": 10, "c.MIDI In": {"midiFile": "notes.mid"}},
          "panel": {"size": [10, 10], "skins": "skins"},
          "outputs": )" + outputs +
                                  "}";
        scratch.write("patch.json", patch);
        // The libraries in lib/ (the patch's libraryPath) are the ones read: a --lib-dir
        // holding them too would come first.
        auto finished = kvx_test::runProgram({kvxhost, "run", scratch.file("patch.json"), "-o", out, "--quiet"});
        EXPECT_EQ(kvx_test::readFile(scratch.file("patch.json")), patch);
        return finished;
    }

    // Every file below the workspace but the patch, with its bytes' hash, links with their targets.
    std::vector<std::string> snapshot() const {
        std::vector<std::string> all;
        for (auto i = fs::recursive_directory_iterator(scratch.path()); i != fs::recursive_directory_iterator(); ++i) {
            const fs::path& p = i->path();
            std::string entry = p.string().substr(scratch.path().size());
            if (entry == "/patch.json") continue;
            if (fs::is_symlink(i->symlink_status())) {
                entry += " -> " + fs::read_symlink(p).string();
            } else if (fs::is_regular_file(i->symlink_status())) {
                const std::string bytes = kvx_test::readFile(p.string());
                entry +=
                    ": " + std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
            } else if (fs::is_fifo(i->symlink_status())) {
                entry += " (FIFO)";
            }
            all.push_back(entry);
        }
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST(RunOutputs, NeverGoOverWhatTheRunReadsOrAnythingButAFile) {
    Workspace w;
    const std::string& base = w.scratch.path();
    // In the output folder o: links to what the run reads and to what is no file at all.
    fs::create_directory_symlink("../elsewhere", w.scratch.file("o/away"));
    fs::create_symlink("../patch.json", w.scratch.file("o/patch-link.jsonl"));
    fs::create_symlink("/dev/null", w.scratch.file("o/null.jsonl"));
    fs::create_symlink("missing-target", w.scratch.file("o/dangling.jsonl"));
    ASSERT_EQ(::mkfifo(w.scratch.file("o/pipe.jsonl").c_str(), 0600), 0);  // opening it would wait for a reader
    w.scratch.write("o/plain", "a file where a folder should be");
    w.scratch.write("lib/Other.kvx", "a library no patch names");
    w.scratch.write("lib/Other.json", "its description");
    w.scratch.write("lib/notes.json", "no library of that name beside it");
    w.run("{}", w.scratch.file("o"));  // the patch is written once before the snapshot
    const std::vector<std::string> before = w.snapshot();

    struct Case {
        std::string log, out, says;
    };
    // clang-format off
    const Case cases[] = {
        {"patch.json", base, "it is the patch (" + base + "/patch.json)"},
        {"in.wav", base, "it is an input file of the patch"},
        {"notes.mid", base, "it is an input file of the patch"},
        {"skins/knob.png", base, "it is in a skin folder of the patch"},
        {"lib/Tickwen.kvx", base, "it is a library of the patch"},
        {"lib/Tickwen.json", base, "it is the description of a library of the patch"},
        {"Tickwen.kvx", base + "/lib", "it is a library of the patch"},
        {"Other.kvx", base + "/lib", "it is a library (.kvx)"},
        {"Other.json", base + "/lib", "it is the description of the library " + base + "/lib/Other.kvx"},
        {"patch-link.jsonl", base + "/o", "it is the patch"},
        {"null.jsonl", base + "/o", "a character device of that name is in the way (through a symbolic link)"},
        {"dangling.jsonl", base + "/o", "a symbolic link to nothing of that name is in the way"},
        {"pipe.jsonl", base + "/o", "a FIFO (named pipe) of that name is in the way"},
        {"away/new/log.jsonl", base + "/o", "outside the output folder " + base + "/o"},
        {"plain/log.jsonl", base + "/o", "plain is a file, not a folder"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log + " in " + c.out);
        const auto run = w.run(R"({"log": ")" + c.log + R"(", "audio": {"a.wav": "a.Pulse"}})", c.out);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.out + "/" + c.log + ": cannot write an output there: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(w.snapshot(), before);  // nothing written, replaced or made, a.wav neither
    }
    const auto notFolder = w.run(R"({"log": "log.jsonl"})", base + "/o/plain");
    EXPECT_EQ(notFolder.status, 1);
    EXPECT_NE(notFolder.err.find(base + "/o/plain is a file, not a folder"), std::string::npos) << notFolder.err;
    EXPECT_EQ(w.snapshot(), before);

    // kvxhost itself, run from a copy of its own.
    fs::copy_file(KVXHOST, w.scratch.file("o/kvxhost"));
    fs::permissions(w.scratch.file("o/kvxhost"), fs::perms::owner_exec, fs::perm_options::add);
    const std::vector<std::string> withCopy = w.snapshot();
    const auto self = w.run(R"({"log": "kvxhost"})", base + "/o", w.scratch.file("o/kvxhost"));
    EXPECT_EQ(self.status, 1);
    EXPECT_NE(self.err.find("it is kvxhost itself"), std::string::npos) << self.err;
    EXPECT_EQ(w.snapshot(), withCopy);

    // A library's description only when the library is beside it.
    const auto notes = w.run(R"({"log": "notes.json"})", base + "/lib");
    EXPECT_EQ(notes.status, 0) << notes.err;
}

// Every kind of output is checked alike: the log, audio, control tracks and snapshots.
TEST(RunOutputs, EveryKindOfOutputIsChecked) {
    kvx_test::ScratchFolder w;
    fs::create_directory(w.file("skins"));
    w.write("skins/knob.png", "a skin");
    ASSERT_EQ(::mkfifo(w.file("pipe.jsonl").c_str(), 0600), 0);
    struct Case {
        std::string outputs, snapshot, path, says;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"log": "pipe.jsonl"})", "ok.png", "pipe.jsonl", "a FIFO (named pipe) of that name is in the way"},
        {R"({"audio": {"pipe.jsonl": "a.Pulse"}})", "ok.png", "pipe.jsonl", "a FIFO (named pipe)"},
        {R"({"controls": {"pipe.jsonl": "q.Pulse"}})", "ok.png", "pipe.jsonl", "a FIFO (named pipe)"},
        {"{}", "skins/knob.png", "skins/knob.png", "it is in a skin folder of the patch"},
        {R"({"log": "a.png"})", "a.png/b.png", "a.png/b.png", w.path() + "/a.png is written as a file"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs + " " + c.snapshot);
        w.write("patch.json", R"({"sampleRate": 8000, "durationSamples": 800,
          "modules": {"a": {"library": "Tickwen"}, "q": {"library": "Quorve"},
                      "t": {"library": "Tarnwell", "rect": [0, 0, 40, 20]}},
          "panel": {"size": [40, 20], "skins": "skins"},
          "timeline": [{"at": 0, "snapshot": ")" +
                                  c.snapshot + R"("}],
          "outputs": )" + c.outputs +
                                  "}");
        const auto run = kvx_test::runProgram({KVXHOST, "run", w.file("patch.json"), "-o", w.path(), "--quiet"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(w.file(c.path) + ": cannot write an output there: " + c.says), std::string::npos)
            << run.err;
        EXPECT_EQ(kvx_test::readFile(w.file("skins/knob.png")), "a skin");
        EXPECT_TRUE(fs::is_fifo(w.file("pipe.jsonl")));
        EXPECT_EQ(w.entries(), (std::vector<std::string>{"patch.json", "pipe.jsonl", "skins"}));
    }
}

// Names that clash as a file and a folder are refused before anything runs, and a run
// that is refused or fails takes away the folders it made; one that succeeds keeps them.
TEST(RunOutputs, ClashesAreRefusedAndFailedRunsLeaveNoFolders) {
    Workspace w;
    const std::string fresh = w.scratch.file("fresh/deeper");
    struct Case {
        std::string outputs, says;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"audio": {"a.wav": "a.Pulse", "a.wav/b.wav": "a.Gate"}})",
         fresh + "/a.wav/b.wav: cannot write an output there: " + fresh + "/a.wav is written as a file"},
        {R"({"log": "sub/deep/b.wav", "audio": {"sub": "a.Pulse"}})",
         fresh + "/sub: cannot write an output there: " + fresh + "/sub/deep/b.wav needs a folder of that name"},
        // Fails only once the run is over: NaN from the input file is refused.
        {R"({"audio": {"x/y/a.wav": "a.Pulse", "x/nan.wav": "a.Gate"}})", "NaN or infinite"},
    };
    // clang-format on
    std::vector<float> nan(400, std::numeric_limits<float>::quiet_NaN());
    kvxhost::media::WavWriter wav(w.scratch.file("in.wav"), 1, 8000);
    wav.write(nan.data(), 400);
    wav.commit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        const auto run = w.run(c.outputs, fresh);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(w.scratch.file("fresh")));
    }
    // Two names of one file, through a link inside the output folder.
    fs::create_directory(w.scratch.file("o/inner"));
    fs::create_directory_symlink(".", w.scratch.file("o/inner/same"));
    const auto twice = w.run(R"({"audio": {"same/x.wav": "a.Pulse", "x.wav": "a.Gate"}})", w.scratch.file("o/inner"));
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("it is the same file as " + w.scratch.file("o/inner/same/x.wav")), std::string::npos)
        << twice.err;
    EXPECT_EQ(kvx_test::ScratchFolder::entriesOf(w.scratch.file("o/inner")), std::vector<std::string>{"same"});

    // Folders that were there before stay, empty or not.
    fs::create_directory(w.scratch.file("fresh"));
    EXPECT_EQ(w.run(cases[2].outputs, fresh).status, 1);
    EXPECT_TRUE(fs::is_directory(w.scratch.file("fresh")));
    EXPECT_FALSE(fs::exists(fresh));

    const auto done = w.run(R"({"audio": {"x/y/a.wav": "a.Pulse"}})", fresh);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(fs::is_regular_file(fresh + "/x/y/a.wav"));
}

}  // namespace
