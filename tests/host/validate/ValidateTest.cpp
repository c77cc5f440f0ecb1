// kvxhost validate, run as a user runs it: it passes every built library, and on a
// library built to break the rules it exits non-zero and names each fault, in its
// text report and in its --json report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Subprocess.h"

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

const nlohmann::json* find(const Outcome& run, const std::string& module, const std::string& check,
                           const std::string& library = "") {
    if (!run.report.is_object()) return nullptr;
    for (const auto& r : run.report["results"])
        if (r.value("module", "") == module && r.value("check", "") == check &&
            r.value("library", "").find(library) != std::string::npos)
            return &r;
    return nullptr;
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

// A processor asleep when the host moves its buffers has written nothing to the old ones:
// the template's module sleeps whenever its input does not stream, at some seeds just
// when the buffers move.
TEST(Validate, PassesTheTemplateModuleAtEverySeed) {
    for (const char* seed : {"1", "2", "3", "22"}) {
        SCOPED_TRACE(seed);
        const Outcome run = validate({"--seed", seed, "--strictness", "2", TEMPLATE_KVX});
        EXPECT_EQ(run.status, 0) << run.output;
    }
}

// The detection table: every fixture module run by kvxhost validate, and what each must make
// it say (fixtures/expected.json), printed whether it holds or not.
TEST(Validate, DetectsEveryFaultOfTheFixturesAndPrintsTheTable) {
    std::ifstream file(std::string(FIXTURES_DIR) + "/expected.json");
    const nlohmann::json expected = nlohmann::json::parse(file);
    std::vector<std::string> libraries;
    for (const auto& e : expected["expectations"]) {
        const std::string path = std::string(FAULT_KVX_DIR) + "/" + e["library"].get<std::string>() + ".kvx";
        if (std::find(libraries.begin(), libraries.end(), path) == libraries.end()) libraries.push_back(path);
    }
    // Long enough for the modules that break the real-time rules in every block, whose
    // stacks are named, while others run beside them on a loaded machine.
    std::vector<std::string> args{"--seed", "11", "--timeout", "12", "--budget-ns-per-sample", "500"};
    args.insert(args.end(), libraries.begin(), libraries.end());
    const Outcome run = validate(args);
    EXPECT_EQ(run.status, 1) << run.output;
    ASSERT_TRUE(run.report.is_object()) << run.output;

    std::string table = "\ndetection table (seed 11, strictness 2):\n";
    char row[512];
    std::snprintf(row, sizeof row, "  %-20s %-30s %-36s %-8s %-8s %s\n", "library", "module", "check", "expected",
                  "got", "");
    table += row;
    std::set<std::string> failing;  // checks some fixture makes fail
    for (const auto& e : expected["expectations"]) {
        const std::string library = e["library"], module = e["module"], check = e["check"];
        std::string verdict = e["verdict"];
        const std::string needs = e.value("needs", "");
        if (verdict == "FAIL") failing.insert(check);
        // What a build without the watch must say instead.
        if ((needs == "realtime" || needs == "syscalls") && kvx_test::sanitizerBuild()) verdict = "SKIP";
        const nlohmann::json* r = nullptr;
        for (const auto& result : run.report["results"])
            if (result.value("library", "").find("/" + library + ".kvx") != std::string::npos &&
                result.value("module", "") == module && result.value("check", "") == check)
                r = &result;
        const std::string got = r == nullptr ? "missing" : (*r)["status"].get<std::string>();
        const std::string message = r == nullptr ? "" : r->value("message", "");
        bool caught = got == verdict;
        if (!caught && needs == "syscalls" && got == "SKIP" && message.find("the kernel refused") != std::string::npos)
            caught = true;  // a kernel may refuse system call filters (e.g. inside some containers)
        if (caught && verdict != "SKIP")
            for (const auto& says : e.value("says", nlohmann::json::array()))
                if (message.find(says.get<std::string>()) == std::string::npos) {
                    caught = false;
                    ADD_FAILURE() << library << " " << module << " " << check << ": no \"" << says.get<std::string>()
                                  << "\" in\n"
                                  << message;
                }
        if (caught && got == "FAIL") {
            EXPECT_NE(r->value("rerun", "").find("--seed 11 --strictness 2 --timeout 12"), std::string::npos);
        }
        EXPECT_EQ(got, verdict) << library << " " << module << " " << check << ":\n" << message;
        std::snprintf(row, sizeof row, "  %-20s %-30s %-36s %-8s %-8s %s\n", library.c_str(),
                      module.empty() ? "(library)" : module.c_str(), check.c_str(), verdict.c_str(), got.c_str(),
                      caught ? "caught" : "MISSED");
        table += row;
    }
    std::printf("%s", table.c_str());
    // Every check that can fail has a fixture that makes it fail.
    const auto list = kvx_test::runProgram({KVXHOST, "validate", "--list"});
    std::istringstream checks(list.out);
    for (std::string line; std::getline(checks, line);) {
        const std::string check = line.substr(0, line.find(' '));
        if (check.empty() || expected["unreachable"].contains(check)) continue;
        EXPECT_EQ(failing.count(check), 1u) << "no fixture makes " << check << " fail";
    }
    // A module that keeps to the buffer rules runs without some of its buffers too.
    const nlohmann::json* bound = find(run, "LeaksHostReference", "processor/binding");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ((*bound)["status"], "PASS") << bound->value("message", "");
    // The text report says the same, with the seed and how to rerun.
    EXPECT_NE(run.output.find("FAIL  processor/processing"), std::string::npos);
    EXPECT_NE(run.output.find("seed 11; rerun: kvxhost validate --seed 11 --strictness 2 --timeout 12"),
              std::string::npos);
    // The report says which tool wrote it and how long each check took.
    EXPECT_EQ(run.report["tool"], "kvxhost validate");
    EXPECT_FALSE(run.report["version"].get<std::string>().empty());
    for (const auto& r : run.report["results"]) EXPECT_TRUE(r["seconds"].is_number()) << r.dump();
    // A module that breaks nothing else passes the other checks: faults stay where they are.
    const nlohmann::json* clean = find(run, "WritesPastBlock", "processor/interfaces");
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ((*clean)["status"], "PASS");
    for (const auto& f : expected["expectations"]) {
        const std::string fModule = f["module"], fCheck = f["check"];
        // A crash ends the module's process: the checks after it do not run.
        if (fCheck.rfind("graphics/", 0) != 0 || fModule == "CrashesOnAWheelTurn") continue;
        // A brush kept past render shows in every check that renders.
        if (fModule == "KeepsABrush") continue;
        for (const char* other : {"graphics/interfaces", "graphics/layout", "graphics/render", "graphics/pointer",
                                  "graphics/menus", "graphics/drawing", "gui/traffic"}) {
            if (other == fCheck) continue;
            const nlohmann::json* r = find(run, fModule, other);
            ASSERT_NE(r, nullptr) << fModule << " " << other;
            EXPECT_NE((*r)["status"], "FAIL") << fModule << " " << other << ": " << r->value("message", "");
        }
    }
    // The figures: load and creation times, and what a processor costs, in both reports.
    const nlohmann::json* load = find(run, "", "library/load", "/BrokenFixture.kvx");
    ASSERT_NE(load, nullptr);
    EXPECT_GT((*load)["figures"].value("load ms", -1.0), 0.0) << load->dump();
    const nlohmann::json* created = find(run, "OverBudget", "registration");
    ASSERT_NE(created, nullptr);
    EXPECT_GT((*created)["figures"].value("create us, kind 0 (processor)", -1.0), 0.0) << created->dump();
    const nlohmann::json* slow = find(run, "OverBudget", "processor/cost");
    ASSERT_NE(slow, nullptr);
    EXPECT_GE((*slow)["figures"].value("ns per sample", -1.0), 900.0) << slow->dump();
    EXPECT_GT((*slow)["figures"].size(), 2u) << "each block size and rate has its own figure";
    for (const auto& [name, value] : (*slow)["figures"].items()) EXPECT_GE(value.get<double>(), 900.0) << name;
    EXPECT_NE(run.output.find("load ms: "), std::string::npos);
    EXPECT_NE(run.output.find("\n          ns per sample: "), std::string::npos);
    // Only the faulty modules fail the new checks.
    for (const char* check : {"processor/syscalls", "processor/cost", "processor/denormals"}) {
        const nlohmann::json* r = find(run, "WritesPastBlock", check);
        ASSERT_NE(r, nullptr) << check;
        EXPECT_NE((*r)["status"], "FAIL") << check << ": " << r->value("message", "");
    }
    // A slowdown with subnormal input is a figure and a note, never a failure: under the
    // host's flush-to-zero the CPU takes none, so a slow module treats them apart itself.
    const nlohmann::json* slows = find(run, "SlowsOnSubnormals", "processor/denormals");
    ASSERT_NE(slows, nullptr);
    EXPECT_EQ((*slows)["status"], "PASS") << slows->dump();
    EXPECT_NE(slows->value("message", "").find("times as long with subnormal input"), std::string::npos);
    EXPECT_NE(slows->value("message", "").find("a figure, not a fault"), std::string::npos);
    EXPECT_GT((*slows)["figures"].value("subnormal to normal time", 0.0), 2.0);
    // A GUI that does not draw is not held to the graphics checks.
    const nlohmann::json* invisible = find(run, "AcceptsAnyPin", "graphics/*");
    ASSERT_NE(invisible, nullptr);
    EXPECT_EQ((*invisible)["status"], "SKIP");
}

// A correct module passes every check that applies to it at the highest strictness, on this
// machine's CPU: a gain of 1 written as the template is, and the template itself. What does
// not apply is skipped, and what cannot be judged of them is noted, saying why.
TEST(Validate, ACorrectModulePassesEveryCheckAtStrictnessThree) {
    const Outcome run = validate({"--seed", "8", "--strictness", "3", "--budget-ns-per-sample", "2000", "--module",
                                  "GainOfOne", "--module", "TemplateGain", BROKEN_KVX, TEMPLATE_KVX});
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(run.report.is_object()) << run.output;
    int passed = 0;
    for (const auto& r : run.report["results"]) {
        const std::string check = r["check"], status = r["status"], message = r.value("message", "");
        SCOPED_TRACE(r.value("module", "") + " " + check);
        EXPECT_NE(status, "FAIL") << message;
        if (status == "NOTE") {
            // Neither answers a numbered value or message: order under the flood is not judged.
            EXPECT_EQ(check, "module/concurrency");
            EXPECT_NE(message.find("no numbered path"), std::string::npos) << message;
        }
        // The two watches of the audio thread are off in sanitizer builds: they skip there.
        const bool watch = check == "processor/realtime" || check == "processor/syscalls";
        if (status == "SKIP") {
            EXPECT_TRUE(check.rfind("gui/", 0) == 0 || check.rfind("legacy-gui/", 0) == 0 ||
                        check.rfind("graphics/", 0) == 0 || message.find("skipped by") != std::string::npos ||
                        (watch && kvx_test::sanitizerBuild()))
                << message;
        }
        if (status == "PASS") ++passed;
        if (check.rfind("processor/", 0) == 0) {
            EXPECT_EQ(status, watch && kvx_test::sanitizerBuild() ? "SKIP" : "PASS") << message;
        }
    }
    EXPECT_GT(passed, 20) << run.output;
}

// A budget fails the module above it, and only that one; the rerun line keeps it.
TEST(Validate, FailsAProcessorOverTheBudget) {
    const Outcome run = validate({"--seed", "5", "--budget-ns-per-sample", "500", "--only", "processor/cost",
                                  "--module", "OverBudget", "--module", "WritesPastBlock", BROKEN_KVX});
    EXPECT_EQ(run.status, 1) << run.output;
    const nlohmann::json* over = find(run, "OverBudget", "processor/cost");
    ASSERT_NE(over, nullptr) << run.output;
    EXPECT_EQ((*over)["status"], "FAIL") << run.output;
    EXPECT_NE(over->value("message", "").find("above the budget of 500 ns per sample (--budget-ns-per-sample)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(over->value("rerun", "").find("--budget-ns-per-sample 500"), std::string::npos);
    // It names the scenario that cost most, among those the figures give.
    std::smatch slowest;
    const std::string said = over->value("message", "");
    ASSERT_TRUE(std::regex_search(said, slowest, std::regex("the slowest, [0-9.e+]+ ns per sample, in (.+)$"))) << said;
    EXPECT_TRUE((*over)["figures"].contains("ns per sample, " + slowest[1].str())) << said;
    const nlohmann::json* cheap = find(run, "WritesPastBlock", "processor/cost");
    ASSERT_NE(cheap, nullptr);
    EXPECT_EQ((*cheap)["status"], "PASS") << run.output;
    EXPECT_LT((*cheap)["figures"].value("ns per sample", 1e9), 500.0);
    EXPECT_EQ(run.report.value("budget_ns_per_sample", 0.0), 500.0);
}

// Below the default strictness subnormal output is a note of a passing check; a control
// word left changed fails at every strictness, for every module after it runs otherwise.
TEST(Validate, NotesSubnormalOutputAtStrictnessOneButNotALeftControlWord) {
    const Outcome run = validate({"--seed", "5", "--strictness", "1", "--only", "processor/denormals", "--module",
                                  "WritesSubnormals", "--module", "LeavesFlushToZeroOff", BROKEN_KVX});
    EXPECT_EQ(run.status, 1) << run.output;
    const nlohmann::json* noted = find(run, "WritesSubnormals", "processor/denormals");
    ASSERT_NE(noted, nullptr) << run.output;
    EXPECT_EQ((*noted)["status"], "PASS");
    EXPECT_NE(noted->value("message", "").find("subnormal value(s) in "), std::string::npos);
    EXPECT_NE(noted->value("message", "").find("(a failure at strictness 2 and above)"), std::string::npos);
    const nlohmann::json* left = find(run, "LeavesFlushToZeroOff", "processor/denormals");
    ASSERT_NE(left, nullptr) << run.output;
    EXPECT_EQ((*left)["status"], "FAIL");
}

// A check that ran but judged nothing says NOTE and why, never PASS; a library that cannot
// be loaded fails whatever --only and --skip say, so that no filter makes it look fixed.
TEST(Validate, SaysWhenACheckJudgedNothingAndNeverFiltersALoadFailureAway) {
    const Outcome cost = validate(
        {"--seed", "5", "--strictness", "1", "--only", "processor/cost", "--module", "WritesPastBlock", BROKEN_KVX});
    EXPECT_EQ(cost.status, 0) << cost.output;
    const nlohmann::json* timed = find(cost, "WritesPastBlock", "processor/cost");
    ASSERT_NE(timed, nullptr) << cost.output;
    EXPECT_EQ((*timed)["status"], "NOTE");
    EXPECT_GT((*timed)["figures"].value("ns per sample", 0.0), 0.0);
    EXPECT_EQ(cost.report["noted"], 1);
    EXPECT_NE(cost.output.find(" noted (ran, judged nothing)"), std::string::npos) << cost.output;

    kvx_test::ScratchFolder dir;
    dir.write("NotALibrary.kvx", "not a library");
    dir.write("NotALibrary.json", kvx_test::readFile(std::string(KVX_DIR) + "/Tickwen.json"));
    for (const std::string& library :
         {dir.file("NotALibrary.kvx"), std::string(UNRESOLVED_KVX), dir.file("None.kvx")}) {
        SCOPED_TRACE(library);
        for (const std::vector<std::string>& filter :
             {std::vector<std::string>{"--only", "processor/processing"}, {"--skip", "library/load"}}) {
            std::vector<std::string> args = filter;
            args.push_back(library);
            const Outcome run = validate(args);
            EXPECT_EQ(run.status, 1) << run.output;
            const nlohmann::json* load = find(run, "", "library/load");
            ASSERT_NE(load, nullptr) << run.output;
            EXPECT_EQ((*load)["status"], "FAIL") << run.output;
            EXPECT_NE(load->value("message", "").find("judged whatever --only and --skip say"), std::string::npos);
        }
    }
}

// Every symbol is bound at load: a library using one that nothing defines is refused
// there, naming the symbol, rather than failing at the first call that needs it.
TEST(Validate, NamesTheUndefinedSymbolOfALibrary) {
    const Outcome run = validate({UNRESOLVED_KVX});
    EXPECT_EQ(run.status, 1) << run.output;
    const nlohmann::json* load = find(run, "", "library/load");
    ASSERT_NE(load, nullptr) << run.output;
    EXPECT_EQ((*load)["status"], "FAIL");
    const std::string message = load->value("message", "");
    EXPECT_NE(message.find("UnresolvedFixture.kvx: undefined symbol: kvxFixtureDefinedNowhere"), std::string::npos)
        << message;
    EXPECT_NE(message.find("kvxFixtureDefinedNowhere is defined by none of them"), std::string::npos) << message;
    EXPECT_EQ(find(run, "CallsAMissingFunction", "registration"), nullptr)
        << "a library that cannot load has no module run";
}

TEST(Validate, SkipAndModuleSelectWhatRuns) {
    // Its fault shows wherever it runs blocks: in processing, and with buffers missing.
    const Outcome run = validate({"--seed", "3", "--module", "WritesPastBlock", "--skip", "processor/processing",
                                  "--skip", "processor/binding", BROKEN_KVX});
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
        for (auto& result : run->report["results"]) {
            result.erase("seconds");
            result.erase("figures");
        }  // the one thing that differs
    EXPECT_EQ(a.report["results"], b.report["results"]);
    EXPECT_NE(a.output.find("seed 99"), std::string::npos);
}

// A module that allocates in every block has its stack named once, not in every block:
// naming each took so long that it ran into the child's time limit and read as a hang.
// Measured against a module that keeps the rules, in the same run, best of three rounds.
TEST(Validate, AFaultInEveryBlockCostsLittleMoreThanNone) {
    const Outcome run = validate({"--seed", "11", "-j", "1", "--repeat", "3", "--only", "processor/processing",
                                  "--only", "processor/realtime", "--module", "AllocatesInRunBlock", "--module",
                                  "LeaksHostReference", BROKEN_KVX});
    ASSERT_TRUE(run.report.is_object()) << run.output;
    double best = 1e9;
    for (int round = 1; round <= 3; ++round) {
        double faulty = 0, clean = 0;
        for (const auto& child : run.report["children"]) {
            if (child["round"] != round) continue;
            if (child["module"] == "AllocatesInRunBlock") faulty = child["seconds"];
            if (child["module"] == "LeaksHostReference") clean = child["seconds"];
        }
        ASSERT_GT(clean, 0.0) << run.report["children"].dump();
        best = std::min(best, faulty / clean);
    }
    // Naming every block's stack made it over a hundred times slower; once, some twenty.
    EXPECT_LT(best, 60.0);
}

// Children run at once, in an order drawn from the seed, and again: the report is the one
// a single child at a time writes, in the same order, once per round.
TEST(Validate, ParallelShuffledAndRepeatedRunsReportAsOneAtATime) {
    // A crash, a failure and a pass in one library, and a second library to run beside it.
    // Without the subnormal timing: a slowdown near its limit is noted in one run and not
    // in the next, whatever the seed.
    const std::vector<std::string> common{"--seed",       "7",
                                          "--strictness", "1",
                                          "--skip",       "processor/denormals",
                                          "--module",     "CrashesAt17",
                                          "--module",     "WritesPastBlock",
                                          "--module",     "AcceptsAnyPin",
                                          "--module",     "TemplateGain",
                                          BROKEN_KVX,     TEMPLATE_KVX};
    std::vector<std::string> alone{"-j", "1"};
    alone.insert(alone.end(), common.begin(), common.end());
    std::vector<std::string> together{"-j", "3", "--shuffle", "--repeat", "2"};
    together.insert(together.end(), common.begin(), common.end());
    Outcome a = validate(alone);
    Outcome b = validate(together);
    // A sanitizer's report of the crash names the process and addresses, another in every run.
    // Measured figures (times) differ in every run too.
    const auto same = [](const std::string& text) {
        const std::string unmeasured = std::regex_replace(text, std::regex("\n +[^\n:]+: [-+0-9.e]+(?=\n)"), "");
        return std::regex_replace(std::regex_replace(unmeasured, std::regex("==[0-9]+=="), "==PID=="),
                                  std::regex("0x[0-9a-f]+"), "0xADDRESS");
    };
    for (Outcome* run : {&a, &b}) {
        run->output = same(run->output);
        for (auto& result : run->report["results"])
            if (result.contains("message")) result["message"] = same(result["message"].get<std::string>());
    }
    EXPECT_EQ(a.status, 1) << a.output;
    EXPECT_EQ(b.status, 1) << b.output;
    ASSERT_TRUE(a.report.is_object() && b.report.is_object()) << a.output << b.output;
    for (Outcome* run : {&a, &b})
        for (auto& result : run->report["results"]) {
            result.erase("seconds");
            result.erase("figures");
        }
    nlohmann::json rounds[2] = {nlohmann::json::array(), nlohmann::json::array()};
    for (auto result : b.report["results"]) {
        const int round = result.value("round", 0);
        ASSERT_TRUE(round == 1 || round == 2) << result.dump();
        result.erase("round");
        rounds[round - 1].push_back(result);
    }
    EXPECT_EQ(rounds[0], a.report["results"]);
    EXPECT_EQ(rounds[1], a.report["results"]);
    // The text too, line for line, up to the times; each round under its heading.
    const auto report = [](const std::string& text, size_t from) {
        return text.substr(from, text.find("\ntime of each child process:") - from);
    };
    const std::string single = report(a.output, a.output.find('\n'));
    const size_t second = b.output.find("round 2 of 2\n");
    ASSERT_NE(second, std::string::npos) << b.output;
    EXPECT_EQ(report(b.output, b.output.find("round 1 of 2\n") + 13), single.substr(1) + "round 2 of 2" + single);
    // Each child's time, for both rounds: the library's own checks and each module's.
    EXPECT_EQ(b.report["children"].size(), 2u * 6u) << b.report["children"].dump();
    for (const char* child : {"\"CrashesAt17\", round 2", "(library checks), round 1", "\"TemplateGain\", round 2"})
        EXPECT_NE(b.output.find(child), std::string::npos) << b.output;
    EXPECT_NE(b.output.find("seed 7, strictness 1, children started in an order drawn from the seed"),
              std::string::npos);
}

// Checks disabled in a file say why in every report; a line that disables nothing, or
// gives no reason, stops the run before anything runs, naming the file and line.
TEST(Validate, ADisableFileSkipsChecksWithItsReasons) {
    kvx_test::ScratchFolder dir;
    const std::string list = dir.file("disabled.txt");
    const std::string text =
        "# checks we do not run in CI\n"
        "\n"
        "processor/binding   # buffers are always bound by our host\n"
        "LeaksHostReference  # known leak, issue 12\n";
    dir.write("disabled.txt", text);
    const std::string junit = dir.file("report.xml");
    const Outcome run =
        validate({"--seed", "3", "--strictness", "1", "--module", "WritesPastBlock", "--module", "LeaksHostReference",
                  "--skip", "processor/processing", "--junit", junit, "--disable-file", list, BROKEN_KVX});
    EXPECT_EQ(run.status, 0) << run.output;
    const nlohmann::json* binding = find(run, "WritesPastBlock", "processor/binding");
    const nlohmann::json* module = find(run, "LeaksHostReference", "module");
    ASSERT_TRUE(binding != nullptr && module != nullptr) << run.output;
    EXPECT_EQ((*binding)["status"], "SKIP");
    EXPECT_EQ((*binding)["message"], "disabled: buffers are always bound by our host (" + list + ":3)");
    EXPECT_EQ((*module)["status"], "SKIP");
    EXPECT_EQ((*module)["message"], "disabled: known leak, issue 12 (" + list + ":4)");
    // --skip keeps its own words; the text and JUnit reports give the reason too.
    EXPECT_EQ((*find(run, "WritesPastBlock", "processor/processing"))["message"], "skipped by --skip or --only");
    EXPECT_NE(run.output.find("(disabled: buffers are always bound by our host (" + list + ":3))"), std::string::npos)
        << run.output;
    EXPECT_NE(kvx_test::readFile(junit).find("<skipped message=\"disabled: known leak, issue 12"), std::string::npos);

    struct Case {
        std::string line;
        std::string says;
    };
    const std::vector<Case> cases{
        {"processor/bindng # typo", list + ":2: processor/bindng matches no check and no module"},
        {"processor/binding", list + ":2: processor/binding has no reason (expected PATTERN # why it is disabled)"},
        // What the file holds is shown, not played on the terminal.
        {"processor/bind\x1b[31mng # typo", list + ":2: 'processor/bind\\x1B[31mng' matches no check and no module"},
    };
    for (const Case& c : cases) {
        dir.write("disabled.txt", "# first\n" + c.line + "\n");
        const auto refused = kvx_test::runProgram(
            {KVXHOST, "validate", "--disable-file", list, "--json", dir.file("r.json"), BROKEN_KVX});
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("r.json")));
    }
    // A file written with CRLF line ends says the same, with no carriage return kept.
    dir.write("disabled.txt", "processor/binding   # buffers are always bound by our host\r\n");
    const Outcome crlf = validate({"--seed", "3", "--strictness", "1", "--module", "WritesPastBlock", "--only",
                                   "processor/binding", "--disable-file", list, BROKEN_KVX});
    EXPECT_EQ(crlf.status, 0) << crlf.output;
    const nlohmann::json* crlfBinding = find(crlf, "WritesPastBlock", "processor/binding");
    ASSERT_NE(crlfBinding, nullptr) << crlf.output;
    EXPECT_EQ((*crlfBinding)["message"], "disabled: buffers are always bound by our host (" + list + ":1)");
    EXPECT_EQ(crlf.output.find('\r'), std::string::npos);
    // The list is read, never written: no report goes over it.
    dir.write("disabled.txt", text);
    for (const char* option : {"--json", "--junit"}) {
        const auto refused =
            kvx_test::runProgram({KVXHOST, "validate", "--disable-file", list, option, list, BROKEN_KVX});
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("the list of disabled checks"), std::string::npos) << refused.err;
        EXPECT_EQ(kvx_test::readFile(list), text);
    }
    // Nor is anything but a regular file read as one: a FIFO would wait for a writer.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const auto fifo = kvx_test::runProgram({KVXHOST, "validate", "--disable-file", dir.file("pipe"), BROKEN_KVX});
    EXPECT_EQ(fifo.status, 2) << fifo.err;
    EXPECT_NE(fifo.err.find("found a FIFO"), std::string::npos) << fifo.err;
}

// The trace opens in a trace viewer: well-formed, every event complete, each call inside a
// check and each check inside its child's span, on both threads of the concurrent run; a
// check that crashed lasts to its child's end.
TEST(Validate, TheTraceNestsCallsInChecksInChildren) {
    kvx_test::ScratchFolder dir;
    const std::string path = dir.file("run.trace");
    const auto run =
        kvx_test::runProgram({KVXHOST, "validate", "--seed", "5", "--strictness", "1", "--module", "CrashesAt17",
                              "--module", "TemplateGain", "--trace", path, BROKEN_KVX, TEMPLATE_KVX});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const nlohmann::json trace = nlohmann::json::parse(kvx_test::readFile(path), nullptr, false);
    ASSERT_TRUE(trace.is_object() && trace["traceEvents"].is_array()) << kvx_test::readFile(path).substr(0, 500);
    struct Span {
        double start, end;
        std::string name;
    };
    std::map<int, Span> children;
    std::map<int, std::vector<Span>> checks;
    std::map<std::pair<int, int>, std::vector<Span>> byThread;
    std::map<int, std::string> processNames;
    std::vector<std::pair<int, Span>> calls;
    std::set<std::pair<int, int>> callThreads;
    for (const auto& e : trace["traceEvents"]) {
        if (e["ph"] == "M") {
            if (e["name"] == "process_name") processNames[e["pid"].get<int>()] = e["args"]["name"];
            continue;
        }
        if (e["ph"] != "X") continue;
        const int pid = e["pid"], tid = e["tid"];
        const Span span{e["ts"].get<double>(), e["ts"].get<double>() + e["dur"].get<double>(), e["name"]};
        ASSERT_GE(e["dur"].get<double>(), 0.0) << e.dump();
        byThread[{pid, tid}].push_back(span);
        if (e["cat"] == "child") children[pid] = span;
        if (e["cat"] == "check") checks[pid].push_back(span);
        if (e["cat"] == "call") {
            calls.push_back({pid, span});
            callThreads.insert({pid, tid});
        }
    }
    // The library's child and one per module, each named.
    ASSERT_EQ(children.size(), 4u) << run.out;
    for (const auto& [pid, child] : children) EXPECT_FALSE(processNames[pid].empty()) << pid;
    // Ends are a start plus a duration, in microseconds: two spans that end at one moment may
    // differ in the last bit.
    constexpr double slack = 0.002;
    const auto inside = [](const Span& inner, const Span& outer) {
        return inner.start >= outer.start - slack && inner.end <= outer.end + slack;
    };
    for (const auto& [pid, list] : checks)
        for (const Span& c : list) EXPECT_TRUE(inside(c, children[pid])) << c.name;
    for (const auto& [pid, call] : calls) {
        bool found = false;
        for (const Span& c : checks[pid]) found = found || inside(call, c);
        EXPECT_TRUE(found) << call.name << " at " << call.start;
    }
    // On each thread, events are nested or apart, never half over each other.
    for (auto& [thread, list] : byThread) {
        std::sort(list.begin(), list.end(), [](const Span& a, const Span& b) {
            return a.start < b.start || (a.start == b.start && a.end > b.end);
        });
        std::vector<Span> open;
        for (const Span& s : list) {
            while (!open.empty() && open.back().end <= s.start + slack) open.pop_back();
            if (!open.empty()) {
                EXPECT_LE(s.end, open.back().end + slack) << s.name << " overlaps " << open.back().name;
            }
            open.push_back(s);
        }
    }
    // The crash's check, and calls from the concurrent run's audio thread beside the main one.
    const int crashed = std::find_if(processNames.begin(), processNames.end(), [](const auto& p) {
                            return p.second.find("CrashesAt17") != std::string::npos;
                        })->first;
    const auto processing = std::find_if(checks[crashed].begin(), checks[crashed].end(),
                                         [](const Span& c) { return c.name == "processor/processing"; });
    ASSERT_NE(processing, checks[crashed].end());
    EXPECT_NEAR(processing->end, children[crashed].end, 0.01);
    std::map<int, int> threadsWithCalls;
    for (const auto& [pid, tid] : callThreads) ++threadsWithCalls[pid];
    EXPECT_TRUE(
        std::any_of(threadsWithCalls.begin(), threadsWithCalls.end(), [](const auto& p) { return p.second >= 2; }));
}

// A trace holds no more than its limit, however many rounds run: later events are left out,
// counted in the trace and said.
TEST(Validate, TheTraceKeepsToItsLimit) {
    kvx_test::ScratchFolder dir;
    const std::string path = dir.file("run.trace");
    const auto run =
        kvx_test::runProgram({KVXHOST, "validate", "--seed", "3", "--strictness", "1", "--repeat", "3", "--trace-limit",
                              "1", "--trace", path, "--module", "WritesPastBlock", BROKEN_KVX});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("the trace reached its limit of 1 MiB (--trace-limit)"), std::string::npos) << run.err;
    EXPECT_LE(std::filesystem::file_size(path), (1u << 20) + 4096);
    const nlohmann::json trace = nlohmann::json::parse(kvx_test::readFile(path), nullptr, false);
    ASSERT_TRUE(trace.is_object());
    EXPECT_GT(trace.value("droppedEvents", 0), 0);
    EXPECT_FALSE(trace["traceEvents"].empty());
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

    // A FIFO is refused untouched: the system's loader would wait for a writer.
    const std::string pipe = ::testing::TempDir() + "validate-" + std::to_string(getpid()) + "-pipe.kvx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const Outcome fifo = validate({pipe});
    std::filesystem::remove(pipe);
    EXPECT_EQ(fifo.status, 1);
    const nlohmann::json* refused = find(fifo, "", "library/load");
    ASSERT_NE(refused, nullptr) << fifo.output;
    EXPECT_NE(refused->value("message", "").find(pipe + ": expected a library, found a FIFO"), std::string::npos)
        << fifo.output;
}

TEST(Validate, RefusesBadUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // clang-format off
    const std::vector<Case> cases{
        {{}, "name at least one library"},
        {{"--strictness", "7", BROKEN_KVX}, "--strictness: expected 1, 2 or 3, not '7'"},
        {{"--strictness", "2x", BROKEN_KVX}, "--strictness: expected 1, 2 or 3, not '2x'"},
        {{"--strictness=2.5", BROKEN_KVX}, "--strictness: expected 1, 2 or 3, not '2.5'"},
        {{"--seed", "-1", BROKEN_KVX}, "--seed: expected a whole number from 0"},
        {{"--timeout", "0", BROKEN_KVX}, "--timeout: expected a positive number of seconds"},
        {{"--budget-ns-per-sample", "-5", BROKEN_KVX}, "--budget-ns-per-sample: expected a positive number of nanoseconds"},
        {{"--no-such-option"}, "unknown option --no-such-option"},
        // Patterns that name nothing would check everything, or nothing, and pass.
        {{"--module", "WritesPastBlok", BROKEN_KVX}, "--module WritesPastBlok matches no module of the libraries"},
        {{"--skip", "processor/realtme", BROKEN_KVX}, "--skip processor/realtme matches no check and no module"},
        {{"--only", "gui/pinz", BROKEN_KVX}, "--only gui/pinz matches no check and no module"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> argv{KVXHOST, "validate"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = kvx_test::runProgram(argv);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: kvxhost validate"), std::string::npos) << run.err;
    }
    const auto list = kvx_test::runProgram({KVXHOST, "validate", "--list"});
    EXPECT_EQ(list.status, 0);
    for (const char* check :
         {"library/load", "registration", "processor/binding", "processor/syscalls", "gui/traffic", "graphics/render"})
        EXPECT_NE(list.out.find(std::string(check) + " "), std::string::npos) << list.out;
}

// A report never goes over a library or a file that is not a report: the forgotten report
// name of "--json a.kvx b.kvx" is refused before anything runs, and so is every path that
// would harm a file (the rule every kvxhost writer keeps); each file stays as it was.
TEST(Validate, AReportNeverOverwritesALibraryOrAnotherFile) {
    kvx_test::ScratchFolder dir;
    std::filesystem::copy_file(BROKEN_KVX, dir.file("a.kvx"));
    dir.write("a.json",
              kvx_test::readFile(std::string(BROKEN_KVX).substr(0, std::string(BROKEN_KVX).size() - 4) + ".json"));
    dir.write("other.kvx", "a library not validated");
    dir.write("other.json", "its description");
    dir.write("notes.txt", "my notes");
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", dir.file("null.json").c_str()), 0);
    ASSERT_EQ(::symlink("a.kvx", dir.file("lib-link.json").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.json").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(".", dir.file("here").c_str()), 0);
    const std::vector<std::string> before = dir.contents();
    const std::string library = dir.file("a.kvx");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // clang-format off
    const Case cases[] = {
        {{"--json", library, BROKEN_KVX}, "a report never goes over a library"},
        {{"--junit", library, BROKEN_KVX}, "a report never goes over a library"},
        {{"--json", dir.file("notes.txt"), library}, "is not a kvxhost validate JSON report"},
        {{"--junit=" + dir.file("notes.txt"), library}, "is not a kvxhost validate JUnit report"},
        {{"--json", dir.file("a.json"), library}, "it is the description of a library to validate"},
        {{"--json", dir.file("other.json"), library}, "it is the description of the library"},
        {{"--json", dir.file("lib-link.json"), library}, "it is a library to validate"},
        {{"--json", dir.file("pipe.json"), library}, "a FIFO (named pipe) of that name is in the way"},
        {{"--junit", dir.file("null.json"), library}, "a character device of that name is in the way"},
        {{"--json", dir.file("folder.json"), library}, "a folder of that name is in the way"},
        {{"--json", dir.file("none/r.json"), library}, "there is no folder " + dir.file("none")},
        {{"--json", dir.file("r.json"), "--junit", dir.file("here/r.json"), library},
         "it is the same file as " + dir.file("r.json")},
        {{"--trace", library, BROKEN_KVX}, "a report never goes over a library"},
        {{"--trace", dir.file("notes.txt"), library}, "is not a kvxhost validate trace"},
        {{"--trace", dir.file("a.json"), library}, "it is the description of a library to validate"},
        {{"--trace", dir.file("pipe.json"), library}, "a FIFO (named pipe) of that name is in the way"},
        {{"--junit", dir.file("r.xml"), "--trace", dir.file("here/r.xml"), library},
         "it is the same file as " + dir.file("r.xml")},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{KVXHOST,           "validate", "--module",
                                      "WritesPastBlock", "--only",   "processor/processing"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = kvx_test::runProgram(argv);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");  // refused before anything ran
        EXPECT_EQ(dir.contents(), before);
    }

    // An earlier report is replaced; the JUnit one names each failure for CI systems.
    const std::vector<std::string> run{KVXHOST,    "validate",          "--seed",  "4",
                                       "--module", "WritesPastBlock",   "--only",  "processor/processing",
                                       "--json",   dir.file("r.json"),  "--junit", dir.file("r.xml"),
                                       "--trace",  dir.file("r.trace"), BROKEN_KVX};
    for (int round = 0; round < 2; ++round) EXPECT_EQ(kvx_test::runProgram(run).status, 1);
    const std::string xml = kvx_test::readFile(dir.file("r.xml"));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kvxhost validate\"", 0), 0u);
    EXPECT_NE(xml.find("<testcase classname=\"BrokenFixture.WritesPastBlock\" name=\"processor/processing\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<failure message=\"runBlock wrote past the end of the block"), std::string::npos) << xml;
    EXPECT_EQ(nlohmann::json::parse(kvx_test::readFile(dir.file("r.json")))["failed"], 1);
    EXPECT_TRUE(nlohmann::json::parse(kvx_test::readFile(dir.file("r.trace")))["traceEvents"].is_array());
}

// A child writes its results only into the empty file its parent made for it: never into
// a FIFO (opening it would wait for a reader), a device, or a file that holds anything.
TEST(Validate, AChildWritesOnlyTheEmptyResultFileItIsGiven) {
    kvx_test::ScratchFolder dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A reader, so that a child that did open the FIFO would write into it rather than hang.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string null = dir.file("null");
    ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
    const std::string notes = dir.write("notes.txt", "my notes");
    for (const auto& [path, says] : {std::pair{pipe, "a FIFO (named pipe) of that name is in the way"},
                                     std::pair{null, "a character device of that name is in the way"},
                                     std::pair{notes, "the file is not an empty regular file"}}) {
        SCOPED_TRACE(path);
        const auto run =
            kvx_test::runProgram({KVXHOST, "validate", "--child", "--result", path, "--library-checks", BROKEN_KVX});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(path + ": cannot write the results there: " + says), std::string::npos) << run.err;
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the child wrote into the FIFO";
    ::close(reader);
    EXPECT_EQ(kvx_test::readFile(notes), "my notes");
}

// A description is checked against its schema and against the library, and each fault
// names the field: Tickwen's own library beside a description changed in one place.
TEST(Validate, NamesTheFieldOfADescriptionThatIsWrong) {
    struct Case {
        const char* what;
        const char* library;
        std::function<void(nlohmann::json&)> change;
        const char* module;  // the module of the check that fails, "" for the library's
        const char* check;
        const char* message;
    };
    const std::vector<Case> cases{
        {"an unknown field", "Tickwen", [](nlohmann::json& d) { d["modules"][0]["colour"] = "red"; }, "", "description",
         "Tickwen.json: at modules[0].colour: not a field here"},
        {"a negative index", "Tickwen",
         [](nlohmann::json& d) { d["modules"][0]["processor"]["pins"][1]["index"] = -1; }, "", "description",
         "at modules[0].processor.pins[1].index: -1 (expected at least 0)"},
        {"a kind twice", "Tickwen",
         [](nlohmann::json& d) {
             d["modules"][0]["kinds"] = {0, 0};
         },
         "", "description", "at modules[0].kinds[1]: 0 repeats modules[0].kinds[0]"},
        {"a direction missing", "Tickwen",
         [](nlohmann::json& d) { d["modules"][0]["processor"]["pins"][2].erase("direction"); }, "", "description",
         "at modules[0].processor.pins[2].direction: missing"},
        {"a datatype misspelt", "Tickwen",
         [](nlohmann::json& d) { d["modules"][0]["processor"]["pins"][0]["datatype"] = "Audio"; }, "", "description",
         "at modules[0].processor.pins[0].datatype: \"Audio\" (expected one of \"text\""},
        {"notes of a number", "Tickwen", [](nlohmann::json& d) { d["modules"][0]["notes"] = 5; }, "", "description",
         "at modules[0].notes: 5 (expected string or array of string)"},
        // Valid to the schema, wrong for the library.
        {"a pin the processor lacks", "Tickwen",
         [](nlohmann::json& d) { d["modules"][0]["processor"]["pins"][2]["index"] = 7; }, "Tickwen", "processor/pins",
         "which the description lists (at modules[0].processor.pins[2].index)"},
        {"a pin the GUI lacks", "Keplow", [](nlohmann::json& d) { d["modules"][0]["gui"]["pins"][4]["index"] = 9; },
         "Keplow", "gui/pins", "which the description lists (at modules[0].gui.pins[4].index)"},
        {"a kind the library lacks", "Tickwen",
         [](nlohmann::json& d) {
             d["modules"][0]["kinds"] = {0, 2};
         },
         "Tickwen", "registration", "the description lists this kind at modules[0].kinds"},
        {"an ID the library lacks", "Tickwen", [](nlohmann::json& d) { d["modules"][0]["id"] = "Tickwen2"; },
         "Tickwen2", "registration", "for the ID at modules[0].id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx_test::ScratchFolder here;
        const std::string library = here.file(std::string(c.library) + ".kvx");
        std::filesystem::copy_file(std::string(KVX_DIR) + "/" + c.library + ".kvx", library);
        nlohmann::json description =
            nlohmann::json::parse(kvx_test::readFile(std::string(KVX_DIR) + "/" + c.library + ".json"));
        c.change(description);
        here.write(std::string(c.library) + ".json", description.dump(2));
        const Outcome run = validate({"--strictness", "1", "--only", c.check, library});
        EXPECT_EQ(run.status, 1) << run.output;
        const nlohmann::json* failed = find(run, c.module, c.check);
        ASSERT_NE(failed, nullptr) << run.output;
        EXPECT_EQ(failed->value("status", ""), "FAIL") << run.output;
        EXPECT_NE(failed->value("message", "").find(c.message), std::string::npos) << run.output;
    }
}

// A bare name is the file in the current folder, never one the loader finds on its path.
TEST(Validate, LoadsExactlyTheFileNamed) {
    kvx_test::ScratchFolder here;
    std::filesystem::copy_file(std::string(KVX_DIR) + "/Tickwen.json", here.file("Tickwen.json"));
    here.write("Tickwen.kvx", "not a library");
    const auto run = kvx_test::runProgram({KVXHOST, "validate", "--strictness", "1", "Tickwen.kvx"},
                                          {here.path(), {"LD_LIBRARY_PATH=" + std::string(KVX_DIR)}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("FAIL  library/load"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Tickwen.kvx: cannot load"), std::string::npos) << run.out;
}

// Processes whose command line names this path.
int processesNaming(const std::string& path) {
    int found = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
        if (kvx_test::readFile(entry.path().string() + "/cmdline").find(path) != std::string::npos) ++found;
    return found;
}

// A library that starts a process fails in every child it did so in, and the process is
// ended with that child; its modules are checked all the same.
TEST(Validate, ALibraryThatStartsAProcessFailsAndLeavesNothingRunning) {
    // A path of this test's own: other tests validate the same fixture at the same time.
    kvx_test::ScratchFolder here;
    const std::string forks = here.file("ForksOnLoad.kvx");
    std::filesystem::copy_file(std::string(FAULT_KVX_DIR) + "/ForksOnLoad.kvx", forks);
    std::filesystem::copy_file(std::string(FAULT_KVX_DIR) + "/ForksOnLoad.json", here.file("ForksOnLoad.json"));
    const Outcome run = validate({"--seed", "1", "--strictness", "1", "--only", "registration", forks});
    EXPECT_EQ(run.status, 1) << run.output;
    for (const char* module : {"", "Fault"}) {
        SCOPED_TRACE(module);
        const nlohmann::json* r = find(run, module, "processes");
        ASSERT_NE(r, nullptr) << run.output;
        EXPECT_EQ((*r)["status"], "FAIL");
        EXPECT_NE(r->value("message", "").find("the library started 1 process that was still running"),
                  std::string::npos)
            << r->dump();
    }
    ASSERT_NE(find(run, "Fault", "registration"), nullptr) << run.output;
    EXPECT_EQ(processesNaming(forks), 0);
}

// Ctrl-C at any moment of a parallel, repeated run with reports and a trace leaves no child
// and no scratch file (a child still running could write one again after it was removed),
// and no report.
TEST(Validate, AnInterruptAtAnyMomentLeavesNoScratchFiles) {
    for (const int ms : {150, 400, 700, 1200}) {
        SCOPED_TRACE(ms);
        kvx_test::ScratchFolder tmp, out;
        kvx_test::RunningProgram run({KVXHOST,        "validate",
                                      "-j",           "2",
                                      "--repeat",     "3",
                                      "--strictness", "1",
                                      "--json",       out.file("r.json"),
                                      "--trace",      out.file("r.trace"),
                                      "--module",     "TemplateGain",
                                      "--module",     "WritesPastBlock",
                                      "--module",     "AcceptsAnyPin",
                                      BROKEN_KVX,     TEMPLATE_KVX},
                                     {"", {"TMPDIR=" + tmp.path()}});
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        run.signal(SIGINT);
        const auto finished = run.finish();
        // A run that ended before the signal is no case of the fault: nothing to see then.
        if (finished.status == 0 || finished.status == 1) continue;
        EXPECT_EQ(finished.status, 130) << finished.err;
        EXPECT_TRUE(tmp.entries().empty()) << tmp.entries().front();
        EXPECT_TRUE(out.entries().empty());
        EXPECT_EQ(processesNaming(tmp.path()), 0);
    }
}

// An interrupt ends the child processes and removes the temporary files, and the
// validator exits with 130.
TEST(Validate, AnInterruptLeavesNoChildrenAndNoTemporaryFiles) {
    kvx_test::ScratchFolder tmp;
    kvx_test::RunningProgram run({KVXHOST, "validate", "--module", "HangsAt2027", "--only", "processor/processing",
                                  "--timeout", "60", BROKEN_KVX},
                                 {"", {"TMPDIR=" + tmp.path()}});
    // Children name their result file, in TMPDIR, on their command line; the module's
    // child (after the library's, which ends soon) hangs until it is ended.
    const auto children = [&tmp](const char* also) {
        int found = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string cmdline = kvx_test::readFile(entry.path().string() + "/cmdline");
            if (cmdline.find("--child") != std::string::npos && cmdline.find(tmp.path()) != std::string::npos &&
                cmdline.find(also) != std::string::npos)
                ++found;
        }
        return found;
    };
    for (int i = 0; i < 1000 && children("HangsAt2027") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(children("HangsAt2027"), 0);
    run.signal(SIGINT);
    const auto finished = run.finish();
    EXPECT_EQ(finished.status, 130) << finished.err;
    EXPECT_NE(finished.err.find("kvxhost validate: interrupted by SIGINT"), std::string::npos) << finished.err;
    EXPECT_EQ(children(""), 0);
    EXPECT_TRUE(tmp.entries().empty());
}

}  // namespace
