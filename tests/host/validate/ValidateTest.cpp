// kvxhost validate, run as a user runs it: it passes every built library, and on a
// library built to break the rules it exits non-zero and names each fault, in its
// text report and in its --json report.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string output;
    nlohmann::json report;
};

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Outcome validate(const std::vector<std::string>& args) {
    const std::string base = ::testing::TempDir() + "validate-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string command = quote(KVXHOST) + " validate --json " + quote(base + ".json");
    for (const std::string& a : args) command += " " + quote(a);
    command += " > " + quote(base + ".txt") + " 2>&1";
    Outcome run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream text(base + ".txt");
    std::stringstream all;
    all << text.rdbuf();
    run.output = all.str();
    std::ifstream json(base + ".json");
    if (json) run.report = nlohmann::json::parse(json, nullptr, false);
    std::filesystem::remove(base + ".txt");
    std::filesystem::remove(base + ".json");
    return run;
}

const nlohmann::json* find(const Outcome& run, const std::string& module, const std::string& check) {
    if (!run.report.is_object()) return nullptr;
    for (const auto& r : run.report["results"])
        if (r.value("module", "") == module && r.value("check", "") == check) return &r;
    return nullptr;
}

bool sanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

TEST(Validate, PassesEveryBuiltLibrary) {
    std::vector<std::string> args{"--seed", "20240611"};
    for (const auto& entry : std::filesystem::directory_iterator(KVX_DIR))
        if (entry.path().extension() == ".kvx") args.push_back(entry.path().string());
    ASSERT_GT(args.size(), 2u) << "no library in " << KVX_DIR;
    const Outcome run = validate(args);
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(run.report.is_object()) << run.output;
    EXPECT_EQ(run.report["failed"], 0);
    EXPECT_GT(run.report["passed"].get<int>(), 0);
}

struct Fault {
    const char* module;
    const char* check;
    std::vector<const char*> phrases;  // each must appear in the failure's message
    bool needsRealTimeWatch = false;
};

TEST(Validate, NamesEveryFaultOfTheBrokenLibrary) {
    const Outcome run = validate({"--seed", "11", "--timeout", "5", BROKEN_KVX});
    EXPECT_EQ(run.status, 1) << run.output;
    ASSERT_TRUE(run.report.is_object()) << run.output;

    const std::vector<Fault> faults{
        {"AllocatesInRunBlock",
         "processor/realtime",
         {"runBlock called operator new", "stack of the first", "BrokenFixture.kvx: fault at BrokenFixture.cpp:"},
         true},
        {"LocksInRunBlock", "processor/realtime", {"runBlock called pthread_mutex_lock"}, true},
        {"WritesPastBlock", "processor/processing", {"wrote past the end of the block", "pin 1 \"Out\""}},
        {"LeavesOutputUnwritten", "processor/processing", {"unwritten", "reported streaming"}},
        {"NanFromFiniteInput", "processor/processing", {"NaN or infinite", "every input was finite"}},
        {"CrashesAt17", "processor/processing", {"during check processor/processing", "blocks of 17"}},
        {"HangsAt2027", "processor/processing", {"hung", "2027"}},
        {"RefusesDescribedPin", "processor/pins", {"bindBuffer refused audio pin 2"}},
        {"LeaksHostReference", "processor/host-references", {"kept 1 reference(s) to host interfaces"}},
        {"KeepsOutPointer", "processor/interfaces", {"left the out-pointer as it was"}},
        {"AcceptsAnyPin", "gui/pins", {"receivePinValue accepted pin 1"}},
        {"NotRegistered", "registration", {"expected RESULT_OK and an instance"}},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(std::string(f.module) + " " + f.check);
        const nlohmann::json* r = find(run, f.module, f.check);
        ASSERT_NE(r, nullptr) << run.output;
        if (f.needsRealTimeWatch && sanitizerBuild()) {
            EXPECT_EQ((*r)["status"], "SKIP");
            continue;
        }
        ASSERT_EQ((*r)["status"], "FAIL") << run.output;
        const std::string message = r->value("message", "");
        for (const char* phrase : f.phrases) EXPECT_NE(message.find(phrase), std::string::npos) << message;
        EXPECT_NE(r->value("rerun", "").find("--seed 11"), std::string::npos);
    }
    // The text report says the same, with the seed and how to rerun.
    EXPECT_NE(run.output.find("FAIL  processor/processing"), std::string::npos);
    EXPECT_NE(run.output.find("seed 11; rerun: kvxhost validate --seed 11"), std::string::npos);
    // A module that breaks nothing else passes the other checks: faults stay where they are.
    const nlohmann::json* clean = find(run, "WritesPastBlock", "processor/interfaces");
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ((*clean)["status"], "PASS");
}

TEST(Validate, SkipAndModuleSelectWhatRuns) {
    const Outcome run =
        validate({"--seed", "3", "--module", "WritesPastBlock", "--skip", "processor/processing", BROKEN_KVX});
    EXPECT_EQ(run.status, 0) << run.output;
    const nlohmann::json* skipped = find(run, "WritesPastBlock", "processor/processing");
    ASSERT_NE(skipped, nullptr) << run.output;
    EXPECT_EQ((*skipped)["status"], "SKIP");
    EXPECT_EQ(find(run, "CrashesAt17", "processor/processing"), nullptr);
}

TEST(Validate, TheSameSeedRepeatsTheRun) {
    // Faults whose reports carry values drawn from the seed (block sizes, rates, samples).
    const std::vector<std::string> args{"--seed",   "99",
                                        "--only",   "processor/processing",
                                        "--module", "WritesPastBlock",
                                        "--module", "NanFromFiniteInput",
                                        BROKEN_KVX};
    Outcome a = validate(args);
    Outcome b = validate(args);
    ASSERT_TRUE(a.report.is_object() && b.report.is_object());
    for (Outcome* run : {&a, &b})
        for (auto& result : run->report["results"]) result.erase("seconds");  // the one thing that differs
    EXPECT_EQ(a.report["results"], b.report["results"]);
    EXPECT_NE(a.output.find("seed 99"), std::string::npos);
}

TEST(Validate, NamesTheFileOfALibraryThatCannotLoad) {
    const std::string missing = ::testing::TempDir() + "no-such-library.kvx";
    const Outcome run = validate({missing});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json* description = find(run, "", "description");
    const nlohmann::json* load = find(run, "", "library/load");
    ASSERT_NE(description, nullptr) << run.output;
    ASSERT_NE(load, nullptr) << run.output;
    EXPECT_NE(description->value("message", "").find("no-such-library.json"), std::string::npos);
    EXPECT_NE(load->value("message", "").find(missing + ": cannot load"), std::string::npos);
    EXPECT_NE(load->value("message", "").find("expected"), std::string::npos);
}

TEST(Validate, RefusesBadUsage) {
    EXPECT_EQ(validate({}).status, 2);
    EXPECT_EQ(validate({"--strictness", "7", BROKEN_KVX}).status, 2);
    EXPECT_EQ(validate({"--no-such-option"}).status, 2);
}

}  // namespace
