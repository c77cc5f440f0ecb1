// kvxhost fuzz, run as a user runs it: every built library fuzzes clean for a while, and
// a processor that crashes only after 100 000 events is caught, its seed printed, its
// execution reduced and written as a patch that `kvxhost run` crashes on the same way;
// NaN from ordinary values, a hang and an allocation in runBlock are caught and reduced
// to the one value that does it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Subprocess.h"

namespace {

using kvx_test::Finished;
using kvx_test::runProgram;
using kvx_test::sanitizerBuild;
using kvx_test::ScratchFolder;

// How a crash shows: a signal, or the sanitizer's report in its builds.
bool crashedWithSegv(const Finished& run) {
    return sanitizerBuild() ? run.err.find("Sanitizer") != std::string::npos && run.status != 0
                            : run.status == 128 + SIGSEGV;
}

std::string match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(Fuzz, EveryBuiltLibraryFuzzesClean) {
    std::vector<std::string> args{KVXHOST, "fuzz", "-j", "2", "-d", "10s", "--seed", "20261213"};
    for (const auto& entry : std::filesystem::directory_iterator(KVX_DIR))
        if (entry.path().extension() == ".kvx") args.push_back(entry.path().string());
    ASSERT_GT(args.size(), 8u) << "no library in " << KVX_DIR;
    const ScratchFolder folder;
    args.insert(args.end(), {"-o", folder.path()});
    const Finished run = runProgram(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
    EXPECT_TRUE(folder.entries().empty()) << "a clean run writes no patch";
}

TEST(Fuzz, CrashAfterManyEventsIsReducedToAPatchThatRunCrashesOn) {
    const ScratchFolder folder;
    const Finished fuzz = runProgram({KVXHOST, "fuzz", FUZZ_FIXTURE_KVX, "--module", "CrashesAfterManyEvents", "-d",
                                      "30s", "--seed", "5", "--reduce-time", "20", "-o", folder.path()});
    ASSERT_EQ(fuzz.status, 1) << fuzz.out << fuzz.err;
    // A sanitizer's handler takes the SIGSEGV: it reports and ends the process its own way
    // (a report, or an abort when told to).
    const bool found =
        sanitizerBuild()
            ? fuzz.out.find("CrashesAfterManyEvents: FAILED: sanitizer report") != std::string::npos ||
                  fuzz.out.find("CrashesAfterManyEvents: FAILED: crashed with SIGABRT") != std::string::npos
            : fuzz.out.find("CrashesAfterManyEvents: FAILED: crashed with SIGSEGV") != std::string::npos;
    EXPECT_TRUE(found) << fuzz.out;
    const std::string seed = match(fuzz.out, R"(FAILED: [^\n]* seed ([0-9]+))");
    ASSERT_FALSE(seed.empty()) << fuzz.out;

    // Fewer steps than the execution that failed, yet still past the crash.
    const std::string from = match(fuzz.out, R"(reduced from ([0-9]+) steps)");
    const std::string to = match(fuzz.out, R"(reduced from [0-9]+ steps \([0-9]+ timeline entries\) to ([0-9]+))");
    ASSERT_FALSE(from.empty()) << fuzz.out;
    // A sanitizer build runs each candidate of a hundred thousand values too slowly to
    // remove one within the test's time; the faults below show reduction there.
    if (!sanitizerBuild()) {
        EXPECT_LT(std::stoi(to), std::stoi(from)) << fuzz.out;
    }

    const std::string patch = match(fuzz.out, R"(patch: (\S+\.json))");
    ASSERT_FALSE(patch.empty()) << fuzz.out;
    ASSERT_EQ(folder.entries().size(), 1u);
    std::ifstream in(patch);
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(document.is_object()) << patch;
    EXPECT_EQ(document["timeline"].size(), std::stoul(match(fuzz.out, R"(to [0-9]+ \(([0-9]+) entries)")));

    if (!sanitizerBuild()) {
        EXPECT_NE(fuzz.out.find("CrashesAfterManyEvents::runBlock"), std::string::npos) << fuzz.out;
    }

    const Finished replay = runProgram({KVXHOST, "run", patch, "-q", "-o", folder.file("out")});
    EXPECT_TRUE(crashedWithSegv(replay)) << replay.status << "\n" << replay.err;

    // The printed seed, in this process: the same crash.
    const Finished again =
        runProgram({KVXHOST, "fuzz", FUZZ_FIXTURE_KVX, "--module", "CrashesAfterManyEvents", "--reproduce", seed});
    EXPECT_TRUE(crashedWithSegv(again)) << again.status << "\n" << again.out << again.err;
}

TEST(Fuzz, RefusesWhatItCannotRun) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const ScratchFolder folder;
    for (const Case& c : {Case{{"-d", "5x", FUZZ_FIXTURE_KVX}, "expected a time above 0"},
                          Case{{"-d", "0s", FUZZ_FIXTURE_KVX}, "expected a time above 0"},
                          Case{{"--module", "NoSuchModule", FUZZ_FIXTURE_KVX}, "no module matches"},
                          Case{{"-o", folder.file("missing"), FUZZ_FIXTURE_KVX}, "missing"},
                          Case{{}, "expected at least one library"}}) {
        std::vector<std::string> argv{KVXHOST, "fuzz"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = runProgram(argv);
        EXPECT_EQ(run.status, 2) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_TRUE(folder.entries().empty());
}

struct Fault {
    const char* module;
    std::vector<std::string> options;
    const char* failure;
};

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, AreReducedToTheOneValueThatDoesIt) {
    const Fault& fault = GetParam();
    if (std::string(fault.failure) == "real-time watch" && sanitizerBuild())
        GTEST_SKIP() << "the sanitizers replace the allocator: no real-time watch in this build";
    const ScratchFolder folder;
    std::vector<std::string> args{KVXHOST, "fuzz", FUZZ_FIXTURE_KVX, "--module", fault.module, "-d", "30s", "--seed",
                                  "11",    "-o",   folder.path()};
    args.insert(args.end(), fault.options.begin(), fault.options.end());
    const Finished fuzz = runProgram(args);
    ASSERT_EQ(fuzz.status, 1) << fuzz.out << fuzz.err;
    EXPECT_NE(fuzz.out.find(std::string(fault.module) + ": FAILED: " + fault.failure + " in execution"),
              std::string::npos)
        << fuzz.out;
    EXPECT_NE(fuzz.out.find(") to 1 (1 entries"), std::string::npos) << fuzz.out;
    const std::string patch = match(fuzz.out, R"(patch: (\S+\.json))");
    ASSERT_FALSE(patch.empty()) << fuzz.out;
    std::ifstream in(patch);
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(document.is_object()) << patch;
    // Reduced to the one value, the run cut after the block it lands in.
    const auto& last = document["timeline"].back();
    const int64_t block = document["blockSize"];
    EXPECT_EQ(document["durationSamples"].get<int64_t>(), (last["sample"].get<int64_t>() / block + 1) * block) << patch;
    if (std::string(fault.failure) == "real-time watch") {
        EXPECT_NE(fuzz.out.find("AllocatesOnMidi::runBlock"), std::string::npos) << fuzz.out;
        EXPECT_EQ(document["timeline"].back()["pin"], "m.processor.3") << patch;
    } else if (std::string(fault.failure) == "hang") {
        EXPECT_EQ(document["timeline"].back()["value"], "nan") << patch;
    } else {
        const Finished replay = runProgram({KVXHOST, "run", patch, "-q", "-o", folder.file("out")});
        EXPECT_EQ(replay.status, 1);
        EXPECT_NE(replay.err.find("NaN or infinite"), std::string::npos) << replay.err;
    }
}

// The run says what it finds as it goes: a failure when its module ends, before the modules
// after it and before any reduction; a line every few seconds from a module fuzzed longer;
// and all of it within the time box, the reduction within --reduce-time after it.
TEST(Fuzz, ReportsAsItGoesWithinItsTimeBox) {
    const ScratchFolder folder;
    const auto started = std::chrono::steady_clock::now();
    const Finished fuzz = runProgram({KVXHOST,
                                      "fuzz",
                                      "-j",
                                      "1",
                                      "-d",
                                      "8s",
                                      "--seed",
                                      "3",
                                      "--timeout",
                                      "1",
                                      "--reduce-time",
                                      "4",
                                      "--module",
                                      "HangsOnNanLevel",
                                      "--module",
                                      "Tickwen",
                                      FUZZ_FIXTURE_KVX,
                                      std::string(KVX_DIR) + "/Tickwen.kvx",
                                      "-o",
                                      folder.path()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(fuzz.status, 1) << fuzz.out << fuzz.err;
    const size_t failed = fuzz.out.find("HangsOnNanLevel: FAILED: hang in execution");
    const size_t clean = fuzz.out.find("Tickwen: Tickwen: clean, ");
    const size_t reduced = fuzz.out.find("the failure of seed");
    ASSERT_NE(failed, std::string::npos) << fuzz.out;
    ASSERT_NE(clean, std::string::npos) << fuzz.out;
    ASSERT_NE(reduced, std::string::npos) << fuzz.out;
    EXPECT_LT(failed, clean) << fuzz.out;
    EXPECT_LT(clean, reduced) << fuzz.out;
    EXPECT_NE(fuzz.out.find("  Tickwen: Tickwen: "), std::string::npos) << "no progress line\n" << fuzz.out;
    EXPECT_NE(fuzz.out.find("executions so far"), std::string::npos) << fuzz.out;
    EXPECT_NE(fuzz.out.find("pins 2 of 2"), std::string::npos) << fuzz.out;
    EXPECT_NE(fuzz.out.find("1 of 2 module(s) failed, 1 clean"), std::string::npos) << fuzz.out;
    // -d, then --reduce-time, then the last candidate's --timeout; the rest is starting
    // processes on a busy machine, which a few seconds more cover.
    if (!sanitizerBuild()) {
        EXPECT_LT(seconds, 8 + 4 + 1 + 5) << fuzz.out;
    }
}

// Ctrl-C while a failure is reduced ends the children, leaves no scratch file and says what
// the run found so far, with the seed that reproduces the failure.
TEST(Fuzz, AnInterruptDuringReductionSummarisesAndLeavesNothing) {
    const ScratchFolder tmp, folder;
    kvx_test::RunningProgram run({KVXHOST, "fuzz", "-d", "3s", "--seed", "11", "--timeout", "1", "--reduce-time", "60",
                                  "--module", "HangsOnNanLevel", FUZZ_FIXTURE_KVX, "-o", folder.path()},
                                 {"", {"TMPDIR=" + tmp.path()}});
    // Into the reduction: every candidate that still hangs takes its second.
    std::this_thread::sleep_for(std::chrono::seconds(sanitizerBuild() ? 12 : 6));
    run.signal(SIGINT);
    const Finished finished = run.finish();
    EXPECT_EQ(finished.status, 130) << finished.out << finished.err;
    EXPECT_NE(finished.err.find("kvxhost fuzz: interrupted: so far 1 of 1 module(s) failed"), std::string::npos)
        << finished.err;
    EXPECT_NE(finished.err.find("--reproduce "), std::string::npos) << finished.err;
    EXPECT_TRUE(tmp.entries().empty()) << tmp.entries().front();
    EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fuzz, Faults,
    ::testing::Values(Fault{"NanAboveFullLevel", {"--reduce-time", "30"}, "NaN or infinite output"},
                      // Each candidate that still hangs costs the timeout.
                      Fault{"HangsOnNanLevel",
                            sanitizerBuild() ? std::vector<std::string>{"--timeout", "2", "--reduce-time", "120"}
                                             : std::vector<std::string>{"--timeout", "1", "--reduce-time", "30"},
                            "hang"},
                      Fault{"AllocatesOnMidi", {"--reduce-time", "30"}, "real-time watch"}),
    [](const auto& test) { return std::string(test.param.module); });

}  // namespace
