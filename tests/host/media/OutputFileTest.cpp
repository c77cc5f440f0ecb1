/*
 * Exercises OutputFile, which hands out a hidden temporary path beside its target for the caller
 * to write, and on commit puts that file in place under the target's name. An OutputFile destroyed
 * without a commit removes its temporary and leaves any earlier target untouched. commitTogether
 * places several outputs as one step, undoing those already placed if a later one fails. Each test
 * ends by listing the folder's entries, so a leftover temporary or backup shows up as an extra
 * name. Failures are read back from kvx_test::messageOf as text, which must name the path and the
 * system's reason.
 */
#include "OutputFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <fstream>
#include <functional>
#include <iterator>

#include "Subprocess.h"

using kvxhost::media::OutputFile;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates, so text shorter than an earlier write leaves no old tail behind.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

TEST(OutputFile, CommitReplacesTheTargetOnlyWhenWhole) {
    kvx_test::ScratchFolder dir;
    const std::string target = dir.file("render.log");
    writeText(target, "old run");
    // A mask of 027 gives 0666 & ~027 = 0640, which differs from a temporary file's 0600. The
    // check below can then tell whether the mode was recomputed. The mask is restored before any
    // assertion, so it only applies while the OutputFile exists.
    const mode_t previousMask = ::umask(027);
    {
        OutputFile out(target);
        // rfind(prefix, 0) == 0 is a prefix test: the temporary lies in the target's own folder,
        // hidden by a leading dot and named after the target.
        EXPECT_EQ(out.temporaryPath().rfind(dir.path() + "/.render.log.", 0), 0u) << out.temporaryPath();
        writeText(out.temporaryPath(), "new run\n");
        EXPECT_EQ(contents(target), "old run") << "the target changed before commit";

        out.commit();
        out.commit();  // a second commit changes nothing
        EXPECT_TRUE(out.committed());
    }
    ::umask(previousMask);
    EXPECT_EQ(contents(target), "new run\n");
    // Only the target remains, so the commit moved the temporary into place rather than leaving a
    // copy.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"render.log"});
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "expected 0666 less the umask, not the temporary file's 0600";
}

TEST(OutputFile, LeavesNothingWhenNotCommitted) {
    kvx_test::ScratchFolder dir;
    writeText(dir.file("kept.wav"), "earlier render");
    {
        // Destroyed without a commit, this must drop its temporary while the earlier render stays
        // as it was.
        OutputFile out(dir.file("kept.wav"));
        writeText(out.temporaryPath(), "half a render");
    }
    {
        // A target that never existed must not be created by an uncommitted output.
        OutputFile out(dir.file("new.wav"));
        writeText(out.temporaryPath(), "half a render");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.wav"});
    EXPECT_EQ(contents(dir.file("kept.wav")), "earlier render");
}

TEST(OutputFile, NamesTheFileAndTheSystemsReasonWhenItCannotBeCreated) {
    kvx_test::ScratchFolder dir;
    writeText(dir.file("plain"), "");
    struct Case {
        std::string path, reason;
    };
    for (const Case& c :
         {Case{dir.file("missing/out.wav"), "No such file or directory"},
          Case{dir.file("plain/out.wav"), "Not a directory"}, Case{dir.path() + "/", "expected a file name"}}) {
        SCOPED_TRACE(c.path);
        // Construction alone must fail here, so the temporary is made when the object is built,
        // not later.
        const std::string message = kvx_test::messageOf([&] { OutputFile out(c.path); });
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // None of the failed constructions left a temporary behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain"});
}

TEST(OutputFile, FailedCommitLeavesNothingAndReportsWhy) {
    kvx_test::ScratchFolder dir;
    const std::string target = dir.file("out.wav");
    // With a folder at the target, only the commit fails; construction still succeeds.
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);  // a folder where the file should go
    {
        OutputFile out(target);
        writeText(out.temporaryPath(), "render");
        const std::string message = kvx_test::messageOf([&] { out.commit(); });
        EXPECT_NE(message.find(target), std::string::npos) << message;
        EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
        EXPECT_FALSE(out.committed());
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

// A run's outputs go in place together: when one cannot, those placed before it are
// undone, so that every destination is as it was, and nothing else is left behind.
TEST(OutputFile, CommitTogetherPlacesEveryFileOrNone) {
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "the last one blocked" : "all placed");
        kvx_test::ScratchFolder dir;
        writeText(dir.file("replaced.wav"), "earlier render");
        std::string message;
        {
            // One output replaces an existing file, one adds a new file, and one is blocked in the
            // failing run.
            OutputFile replaced(dir.file("replaced.wav")), added(dir.file("added.jsonl")), last(dir.file("last.csv"));
            for (OutputFile* file : {&replaced, &added, &last}) writeText(file->temporaryPath(), "new " + file->path());
            if (blocked) {
                ASSERT_EQ(::mkdir(dir.file("last.csv").c_str(), 0755), 0);
                writeText(dir.file("last.csv/inside"), "");  // a folder in the way, not empty
            }
            message = kvx_test::messageOf([&] { OutputFile::commitTogether({&replaced, &added, &last}); });
        }
        if (blocked) {
            EXPECT_NE(message.find(dir.file("last.csv") + ": cannot put the file in place"), std::string::npos)
                << message;
            EXPECT_EQ(contents(dir.file("replaced.wav")), "earlier render");
            // The replaced file has its old contents back and added.jsonl is gone; last.csv is
            // only the folder that blocked it.
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"last.csv", "replaced.wav"}));
        } else {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_EQ(contents(dir.file("replaced.wav")), "new " + dir.file("replaced.wav"));
            EXPECT_EQ(contents(dir.file("added.jsonl")), "new " + dir.file("added.jsonl"));
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"added.jsonl", "last.csv", "replaced.wav"}));
        }
    }
}

// The second name a replaced file keeps until every output is in place is made afresh:
// a file already at that name (here a FIFO, whose reader would get the old contents) is
// neither written nor removed, and nothing is replaced.
TEST(OutputFile, CommitTogetherNeverTakesANameItDidNotMake) {
    kvx_test::ScratchFolder dir;
    const std::string target = dir.file("render.wav");
    writeText(target, "earlier render");
    OutputFile out(target);
    writeText(out.temporaryPath(), "new render");
    // This is the second name that, per the test's comment, commitTogether gives the replaced
    // file's old contents.
    const std::string taken = out.temporaryPath() + ".old";
    ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0);
    // Opening a FIFO for reading with O_NONBLOCK returns at once, even though no writer is open.
    const int reader = ::open(taken.c_str(), O_RDONLY | O_NONBLOCK);  // so that a writer would not wait
    ASSERT_GE(reader, 0);
    const std::string message = kvx_test::messageOf([&] { OutputFile::commitTogether({&out}); });
    EXPECT_NE(message.find("is taken"), std::string::npos) << message;
    EXPECT_EQ(contents(target), "earlier render");
    EXPECT_TRUE(std::filesystem::is_fifo(taken));
    char byte = 0;
    // A read of 0 (no writer) or -1 (no data) means nothing was written. Any byte read means the
    // old contents went into the FIFO.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the old file was copied into the FIFO";
    ::close(reader);
}
