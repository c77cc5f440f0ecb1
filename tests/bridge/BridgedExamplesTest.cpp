// Every example patch run with the Windows build's DLLs (through the bridge) writes what
// it writes with the Linux libraries: the same files, the same event log line for line,
// the same audio within a hair (kvxhost diff) and the same pictures within the PNG
// tolerance. Where a GUI keeps wall-clock time (its description says "timers"), a value
// may reach the log a block apart in two runs of one build; there the log's values are
// compared in order, without their sample times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

using kvx_test::Finished;
using kvx_test::ScratchFolder;

struct Example {
    const char* name;
    bool keepsTime;
};

std::vector<nlohmann::json> logLines(const std::string& file, bool withoutTimes) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(kvx_test::readFile(file));
    for (std::string line; std::getline(in, line);) {
        auto json = nlohmann::json::parse(line);
        if (withoutTimes) json.erase("sample");
        lines.push_back(std::move(json));
    }
    return lines;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class BridgedExamples : public ::testing::TestWithParam<Example> {};

TEST_P(BridgedExamples, WriteWhatTheLinuxLibrariesWrite) {
    const char* windows = std::getenv("KVX_TEST_LIBRARY_DIR");
    ASSERT_NE(windows, nullptr) << "KVX_TEST_LIBRARY_DIR names the Windows build's libraries";
    const Example& e = GetParam();
    ScratchFolder scratch;
    const std::string patch = std::string(EXAMPLES_DIR) + "/" + e.name + ".json";
    const std::string linux = scratch.file("linux"), bridged = scratch.file("bridged");
    const Finished linuxRun =
        kvx_test::runProgram({KVXHOST, "run", patch, "-o", linux, "--quiet", "--lib-dir", LINUX_KVX_DIR});
    ASSERT_EQ(linuxRun.status, 0) << linuxRun.err;
    const Finished bridgedRun =
        kvx_test::runProgram({KVXHOST, "run", patch, "-o", bridged, "--quiet", "--lib-dir", windows});
    ASSERT_EQ(bridgedRun.status, 0) << bridgedRun.err;
    EXPECT_EQ(bridgedRun.err, linuxRun.err) << "the warnings";

    const auto files = ScratchFolder::entriesOf(linux);
    ASSERT_EQ(ScratchFolder::entriesOf(bridged), files);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string a = linux + "/" + file, b = bridged + "/" + file;
        if (endsWith(file, ".jsonl")) {
            EXPECT_EQ(logLines(b, e.keepsTime), logLines(a, e.keepsTime));
        } else if (endsWith(file, ".wav")) {
            const Finished diff =
                kvx_test::runProgram({KVXHOST, "diff", b, a, "--tolerance-db", "-120", "--peak-tolerance-db", "-100",
                                      "--window-tolerance-db", "-110"});
            EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        } else if (endsWith(file, ".png")) {
            const Finished diff = kvx_test::runProgram({KVXHOST, "diff", b, a, "--max-channel-difference", "2",
                                                        "--diff-image", scratch.file(file + ".diff.png")});
            EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        } else {
            EXPECT_EQ(kvx_test::readFile(b), kvx_test::readFile(a));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Run, BridgedExamples,
                         ::testing::Values(Example{"hushkin-session", false}, Example{"quorve-pulses", false},
                                           Example{"marrowby-velocity", false}, Example{"capsotte-learn", false},
                                           Example{"lumbrel-or", false}, Example{"fennick-double-click", true},
                                           Example{"virrel-spin", true}, Example{"keplow-panel", false},
                                           Example{"demo-panel", false}),
                         [](const auto& param) {
                             std::string name = param.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
