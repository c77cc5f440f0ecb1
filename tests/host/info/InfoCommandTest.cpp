// kvxhost info, run as a user runs it: what it prints of a library and its modules, and
// that a library that ends, crashes or hangs the process at load or at creation is
// reported by name while the listing goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

std::string fault(const std::string& name) { return std::string(FAULT_KVX_DIR) + "/" + name + ".kvx"; }

TEST(Info, HelpSaysWhatItDoes) {
    const auto run = kvx_test::runProgram({KVXHOST, "info", "--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("usage: kvxhost info [options] LIB.kvx...\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--timeout SEC"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--memory-limit MIB"), std::string::npos) << run.out;
}

TEST(Info, PrintsEachModulesPinsAndWhatToKnowAboutThem) {
    const auto run = kvx_test::runProgram({KVXHOST, "info", std::string(KVX_DIR) + "/Tickwen.kvx"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* text : {"SDK version 30800", "module \"Tickwen\" (kinds 0)", "    A square wave of +0.5 and -0.5",
                             "processor pins:", "  0  Gate       in   audio  runs while above 0",
                             "  1  Frequency  in   audio  10 Hz per unit", "  2  Pulse      out  audio",
                             "kind 0 (processor): created and released"})
        EXPECT_NE(run.out.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.out;
}

// Each library runs in a child of its own: the faulty ones are named with what went
// wrong and where, and the good one after them is still listed.
TEST(Info, ALibraryThatEndsCrashesOrHangsTheProcessIsReportedAndTheListingGoesOn) {
    const auto run = kvx_test::runProgram({KVXHOST, "info", "--timeout", "2", fault("ExitsOnLoad"),
                                           fault("CrashesOnLoad"), fault("HangsOnLoad"), fault("ExitsOnCreate"),
                                           fault("CrashesOnCreate"), std::string(KVX_DIR) + "/Tickwen.kvx"});
    EXPECT_EQ(run.status, 1);
    struct Expected {
        std::string library, what, where;
    };
    const std::vector<Expected> expected{
        {"ExitsOnLoad", "ended the process with exit status 0", "while loading the library"},
        {"CrashesOnLoad", kvx_test::sanitizerBuild() ? "" : "crashed with SIGSEGV", "while loading the library"},
        {"HangsOnLoad", "hung: no answer within 2 s", "while loading the library"},
        {"ExitsOnCreate", "ended the process with exit status 0", "while creating module \"Fault\" kind 0"},
        {"CrashesOnCreate", kvx_test::sanitizerBuild() ? "" : "crashed with SIGSEGV",
         "while creating module \"Fault\" kind 0"},
    };
    for (const Expected& e : expected) {
        const std::string line = "kvxhost info: " + fault(e.library) + ": " + e.what;
        const auto at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << "missing \"" << line << "\" in\n" << run.err;
        const std::string said = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(said.find(e.where), std::string::npos) << said;
    }
    EXPECT_NE(run.out.find("Tickwen.kvx\n  SDK version"), std::string::npos) << run.out;
}

// Processes whose command line names this path, other than the one given.
int processesNaming(const std::string& path) {
    int found = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
        if (kvx_test::readFile(entry.path().string() + "/cmdline").find(path) != std::string::npos) ++found;
    return found;
}

// What a library's child leaves or takes is its own: a process it started is ended with the
// child and named, and memory it takes without end runs out in the child, at the limit.
TEST(Info, ALibraryThatForksOrTakesMemoryIsHeldToItsChild) {
    struct Case {
        const char* library;
        std::vector<std::string> options;
        const char* says;
    };
    std::vector<Case> cases{{"ForksOnLoad",
                             {},
                             "ForksOnLoad.kvx: the library started 1 process that was still running when its child "
                             "process ended (ended with it; a library must never start processes)"}};
    // The sanitizers' shadow memory takes terabytes of address space: no limit there.
    if (!kvx_test::sanitizerBuild())
        cases.push_back({"GrowsOnLoad",
                         {"--memory-limit", "256"},
                         "GrowsOnLoad.kvx: ran out of memory while loading the library (a child process may take at "
                         "most 256 MiB of address space: --memory-limit)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::vector<std::string> argv{KVXHOST, "info"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(fault(c.library));
        const auto run = kvx_test::runProgram(argv);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(processesNaming(fault(c.library)), 0);
    }
}

// A bare name is the file in the current folder, never one the loader finds on its path.
TEST(Info, LoadsExactlyTheFileNamed) {
    kvx_test::ScratchFolder here, decoy;
    const std::string tickwen = std::string(KVX_DIR) + "/Tickwen";
    std::filesystem::copy_file(tickwen + ".json", here.file("Tickwen.json"));
    here.write("Tickwen.kvx", "not a library");
    const kvx_test::ProgramSetting setting{here.path(), {"LD_LIBRARY_PATH=" + std::string(KVX_DIR)}};
    const auto garbage = kvx_test::runProgram({KVXHOST, "info", "Tickwen.kvx"}, setting);
    EXPECT_EQ(garbage.status, 1) << garbage.out;
    EXPECT_NE(garbage.err.find("Tickwen.kvx: cannot load"), std::string::npos) << garbage.err;

    std::filesystem::copy_file(tickwen + ".kvx", here.file("Tickwen.kvx"),
                               std::filesystem::copy_options::overwrite_existing);
    const auto real = kvx_test::runProgram({KVXHOST, "info", "Tickwen.kvx"}, {here.path(), {}});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_NE(real.out.find("kind 0 (processor): created and released"), std::string::npos) << real.out;
}

TEST(Info, RefusesWhatIsNotALibraryFileAtOnce) {
    kvx_test::ScratchFolder dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.kvx").c_str(), 0600), 0);  // loading it would wait for a writer
    const auto run = kvx_test::runProgram({KVXHOST, "info", dir.file("pipe.kvx"), dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pipe.kvx: expected a library, found a FIFO"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(dir.path() + ": expected a library, found a folder"), std::string::npos) << run.err;
}

// A description that cannot serve the library is said to be wrong, by name: nested too deep
// to read (once a crash blamed on the library), listing no modules (once an empty listing
// and success), or naming modules the library does not have (once each pin listed, then
// "create unsupported" with no word of why).
TEST(Info, SaysWhatIsWrongWithADescription) {
    kvx_test::ScratchFolder dir;
    const std::string tickwen = std::string(KVX_DIR) + "/Tickwen.kvx";
    struct Case {
        const char* name;
        std::string description;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases{
        {"Deep",
         "{\"modules\":\n" + std::string(100000, '[') + std::string(100000, ']') + "}",
         {"Deep.json:2:100: arrays and objects nested more than 100 levels deep"}},
        {"Empty",
         R"({"modules": []})",
         {"Empty.json: the module description breaks its schema", "at modules: 0 item(s) (expected at least 1)"}},
        // An escaped quote before the nesting does not end the text: the brackets still count.
        {"EscapedDeep",
         "{\"notes\": \"a \\\" quote\", \"modules\":\n" + std::string(100000, '[') + std::string(100000, ']') + "}",
         {"EscapedDeep.json:2:100: arrays and objects nested more than 100 levels deep"}},
        {"NoId",
         R"({"modules": [{"id": "", "kinds": [0]}]})",
         {"NoId.json: the module description breaks its schema",
          "at modules[0].id: \"\" (expected at least 1 character"}},
        {"HugeIndex",
         R"({"modules": [{"id": "Tickwen", "kinds": [0], "processor": {"pins": [{"index": 2147483648, "direction": "in", "datatype": "audio"}]}}]})",
         {"at modules[0].processor.pins[0].index: 2147483648 (expected at most 2147483647)"}},
        {"Other",
         R"({"modules": [{"id": "Nobody", "kinds": [0], "processor": {"pins": [{"index": 0, "name": "In", "direction": "in", "datatype": "audio"}]}}]})",
         {"Other.kvx: has none of the modules its description", "Other.json names",
          "the description of another library?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(tickwen, dir.file(std::string(c.name) + ".kvx"));
        dir.write(std::string(c.name) + ".json", c.description);
        const auto run = kvx_test::runProgram({KVXHOST, "info", dir.file(std::string(c.name) + ".kvx")});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.err.find("crashed"), std::string::npos) << run.err;
        for (const std::string& text : c.says)
            EXPECT_NE(run.err.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.err;
    }
}

}  // namespace
