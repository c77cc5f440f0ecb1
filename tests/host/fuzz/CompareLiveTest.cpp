// kvxhost fuzz --compare-live, run as a user runs it: over patches drawn from a few hundred
// seeds, run, live on the dummy clock and the replay of live's recording agree sample for
// sample and line for line on every built library (the oracle of "what you play live is
// what you replay"); and a processor that plays differently when hosted live is found, its
// patch kept with the commands that show the difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

using kvx_test::Finished;
using kvx_test::runProgram;
using kvx_test::sanitizerBuild;
using kvx_test::ScratchFolder;

std::vector<std::string> builtLibraries() {
    std::vector<std::string> libraries;
    for (const auto& entry : std::filesystem::directory_iterator(KVX_DIR))
        if (entry.path().extension() == ".kvx") libraries.push_back(entry.path().string());
    return libraries;
}

// Two hundred executions take a minute on two busy cores; a sanitizer build plays each
// many times slower, so it plays a few, for what its checks see.
TEST(CompareLive, RunLiveAndTheReplayAgreeOverPatchesDrawnFromSeeds) {
    const std::string executions = sanitizerBuild() ? "12" : "200";
    const ScratchFolder folder;
    std::vector<std::string> args{KVXHOST,    "fuzz",   "--compare-live", "--executions",
                                  executions, "--seed", "20261213",       "-j",
                                  "2",        "-o",     folder.path()};
    const std::vector<std::string> libraries = builtLibraries();
    ASSERT_GT(libraries.size(), 8u) << "no library in " << KVX_DIR;
    args.insert(args.end(), libraries.begin(), libraries.end());
    const Finished run = runProgram(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("0 of " + executions + " execution(s) differed"), std::string::npos) << run.out;
    // What two plays cannot share is left out, and said.
    EXPECT_NE(run.out.find("left out: Fennick: Fennick (its GUI keeps wall-clock time"), std::string::npos) << run.out;
    EXPECT_TRUE(folder.entries().empty()) << "an execution that agreed kept its patch";
}

// The checker proves itself on a module that must fail it: a processor that writes 1 on the
// thread that made it and 0.5 on any other differs live from run, the replay agreeing with
// run (it plays offline again); each patch is kept with the three commands, and `kvxhost
// run` plays it.
TEST(CompareLive, AProcessorThatPlaysDifferentlyLiveIsFoundAndItsPatchKept) {
    const ScratchFolder folder;
    const Finished run = runProgram({KVXHOST, "fuzz", "--compare-live", "--executions", "3", "--seed", "7", "-o",
                                     folder.path(), COMPARE_FIXTURE_KVX});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("3 of 3 execution(s) differed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("out.wav: live differs from run: the audio differs, first at sample"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("out.wav: the replay differs from live"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" --driver dummy --speed 0 --no-window --timeline --rate "), std::string::npos) << run.out;
    std::smatch kept;
    const std::string out = run.out;
    ASSERT_TRUE(std::regex_search(out, kept, std::regex("patch: (\\S+/patch\\.json);"))) << run.out;
    EXPECT_EQ(folder.entries().size(), 3u);
    const ScratchFolder replay;
    const Finished again = runProgram({KVXHOST, "run", kept[1].str(), "-o", replay.path(), "--allow-nonfinite"});
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST(CompareLive, ExecutionsCountOnlyTheComparison) {
    const Finished run = runProgram({KVXHOST, "fuzz", "--executions", "3", COMPARE_FIXTURE_KVX});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("--executions counts the executions of --compare-live"), std::string::npos) << run.err;
}

}  // namespace
