// validate of the fourteen DLLs gives the verdicts of their Linux build: every check of
// every module alike, but the two that watch the audio thread's calls, which cannot see
// into a bridge process and say so (SKIP, with that reason). Same seed both times, so
// the random parts of the checks are the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "Subprocess.h"

namespace {

const char* const libraries[] = {"Brannock", "Capsotte", "DSP_Hushkin8", "Fennick",  "GUI_Hushkin8",
                                 "Glimmox",  "Keplow",   "Lumbrel",      "Marrowby", "Quorve",
                                 "Strovel",  "Tarnwell", "Tickwen",      "Virrel"};

using Key = std::tuple<std::string, std::string, std::string>;  // library file, module, check

struct Verdict {
    std::string status, message;
};

std::map<Key, Verdict> validate(const std::string& folder, const kvx_test::ScratchFolder& scratch,
                                const std::string& report) {
    std::vector<std::string> argv{KVXHOST, "validate", "--seed", "12345", "--json", scratch.file(report)};
    for (const char* library : libraries) argv.push_back(folder + "/" + library + ".kvx");
    const kvx_test::Finished run = kvx_test::runProgram(argv);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::map<Key, Verdict> verdicts;
    const auto json = nlohmann::json::parse(kvx_test::readFile(scratch.file(report)));
    for (const auto& r : json["results"]) {
        const std::string library = r["library"].get<std::string>();
        verdicts[{library.substr(library.rfind('/') + 1), r["module"], r["check"]}] = {r["status"],
                                                                                       r.value("message", "")};
    }
    return verdicts;
}

TEST(BridgedValidate, GivesTheLinuxBuildsVerdictsButForTheAudioThreadsWatch) {
    const char* windows = std::getenv("KVX_TEST_LIBRARY_DIR");
    ASSERT_NE(windows, nullptr) << "KVX_TEST_LIBRARY_DIR names the Windows build's libraries";
    kvx_test::ScratchFolder scratch;
    const auto expected = validate(LINUX_KVX_DIR, scratch, "linux.json");
    const auto bridged = validate(windows, scratch, "windows.json");
    ASSERT_FALSE(expected.empty());
    for (const auto& [key, verdict] : expected) {
        const auto& [library, module, check] = key;
        SCOPED_TRACE(library + " " + module + " " + check);
        const auto found = bridged.find(key);
        ASSERT_NE(found, bridged.end()) << "not judged through the bridge";
        if (check == "processor/realtime" || check == "processor/syscalls") {
            EXPECT_EQ(found->second.status, "SKIP");
            EXPECT_NE(found->second.message.find("bridge process"), std::string::npos) << found->second.message;
        } else {
            EXPECT_EQ(found->second.status, verdict.status) << found->second.message;
        }
    }
    EXPECT_EQ(bridged.size(), expected.size());
}

}  // namespace
