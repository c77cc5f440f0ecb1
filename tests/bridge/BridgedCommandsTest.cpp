// kvxhost's commands on Windows libraries, as a module writer meets them: a DLL that
// crashes or ends its bridge process fails the command with what it did (the Windows
// exception, and the function where the DLL carries symbols), validate and fuzz judge
// each module of BridgeFixture.kvx (processors that crash, end or hang their process on
// an ordinary value) in a child of its own, and a machine without wine is told which
// package to install.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Subprocess.h"

namespace {

using kvx_test::Finished;
using kvx_test::ScratchFolder;

std::string windowsDir() {
    const char* dir = std::getenv("KVX_TEST_LIBRARY_DIR");
    return dir != nullptr ? dir : "";
}

std::string fixtureFolder() {
    const std::string path = BRIDGE_FIXTURE_KVX;
    return path.substr(0, path.rfind('/'));
}

// A patch of one fixture module, Level 0.5 and then above 1 from 0.25 s on.
std::string faultPatch(const ScratchFolder& scratch, const std::string& module) {
    return scratch.write(module + ".json",
                         "{\"sampleRate\": 48000, \"blockSize\": 64, \"duration\": 0.5,\n"
                         " \"modules\": {\"m\": {\"library\": \"BridgeFixture\", \"id\": \"" +
                             module +
                             "\"}},\n"
                             " \"inputs\": {\"m.Level\": 0.5, \"m.In\": 0.25},\n"
                             " \"timeline\": [{\"at\": 0.25, \"pin\": \"m.Level\", \"value\": 2.0}],\n"
                             " \"outputs\": {\"audio\": {\"out.wav\": \"m.Out\"}, \"log\": \"log.jsonl\"}}\n");
}

void expectAll(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' in:\n" << text;
}

const std::string crashText =
    "crashed its bridge process: Windows exception 0xc0000005 (access violation, writing 0x0) in "
    "(anonymous namespace)::CrashesAboveFullLevel::writeThroughNull()+0x";
const std::string exitText = "ended its bridge process with exit status 3 (a library must never end its host)";

TEST(BridgedCommands, RunFailsNamingWhatTheLibraryDidAndWritesNothing) {
    struct Case {
        const char* module;
        std::vector<std::string> said;
    };
    for (const Case& c : {Case{"CrashesAboveFullLevel", {"kvxhost run: ", crashText, "BridgeFixture.kvx+0x"}},
                          Case{"ExitsAboveFullLevel", {"kvxhost run: ", exitText}}}) {
        SCOPED_TRACE(c.module);
        ScratchFolder scratch;
        const Finished run = kvx_test::runProgram(
            {KVXHOST, "run", faultPatch(scratch, c.module), "-o", scratch.file("out"), "--lib-dir", fixtureFolder()});
        EXPECT_EQ(run.status, 1);
        expectAll(run.err, c.said);
        EXPECT_EQ(ScratchFolder::entriesOf(scratch.file("out")), std::vector<std::string>{})
            << "no output, whole or half";
    }
}

TEST(BridgedCommands, ValidateFailsEachFaultyModuleAloneWithWhatItDid) {
    const Finished validate = kvx_test::runProgram(
        {KVXHOST, "validate", "--timeout", "8", "-j", "3", "--only", "processor/processing", BRIDGE_FIXTURE_KVX});
    EXPECT_EQ(validate.status, 1) << validate.out << validate.err;
    expectAll(validate.out, {crashText, exitText, "hung: no answer within 8 s", " 3 failed"});
}

TEST(BridgedCommands, FuzzFindsACrashPlantedInADllAndItsPatchReplaysIt) {
    ScratchFolder scratch;
    const Finished fuzz =
        kvx_test::runProgram({KVXHOST, "fuzz", "--module", "CrashesAboveFullLevel", "-d", "60s", "--reduce-time", "20",
                              "--seed", "7", "-o", scratch.path(), BRIDGE_FIXTURE_KVX});
    EXPECT_EQ(fuzz.status, 1) << fuzz.out << fuzz.err;
    expectAll(fuzz.out, {"CrashesAboveFullLevel: FAILED", crashText});
    const auto written = scratch.entries();
    ASSERT_EQ(written.size(), 1u) << fuzz.out;
    const Finished replay =
        kvx_test::runProgram({KVXHOST, "run", scratch.file(written[0]), "-o", scratch.file("replay"),
                              "--allow-nonfinite", "--lib-dir", fixtureFolder()});
    EXPECT_EQ(replay.status, 1);
    expectAll(replay.err, {crashText});
}

// Processes whose command line mentions `text` (a bridge names its library's path).
int processesMentioning(const std::string& text) {
    int found = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::string line = kvx_test::readFile(std::string("/proc/") + entry->d_name + "/cmdline");
        if (line.find(text) != std::string::npos) ++found;
    }
    closedir(proc);
    return found;
}

// Ctrl-C ends a command as it does with Linux libraries (130), and its bridge processes
// with it: the guard kills them, and a bridge whose host has gone ends itself anyway.
// (The command's output is read to its end, which the bridge, holding its standard error,
// reaches only when it ends too.)
TEST(BridgedCommands, AnInterruptedCommandLeavesNoBridgeRunning) {
    ScratchFolder scratch;
    const std::string libraries = scratch.file("libraries");
    std::filesystem::create_directory(libraries);
    for (const char* file : {"Tickwen.kvx", "Tickwen.json"})
        std::filesystem::copy_file(windowsDir() + "/" + file, libraries + "/" + file);
    // An hour of pulses: a processor that never sleeps, so the run is busy when interrupted.
    const std::string patch = scratch.write("pulses.json",
                                            "{\"sampleRate\": 48000, \"blockSize\": 64, \"duration\": 3600,\n"
                                            " \"modules\": {\"t\": {\"library\": \"Tickwen\"}},\n"
                                            " \"inputs\": {\"t.Gate\": 1.0, \"t.Frequency\": 0.1},\n"
                                            " \"outputs\": {\"audio\": {\"pulses.wav\": \"t.Pulse\"}}}\n");
    kvx_test::RunningProgram run({KVXHOST, "run", patch, "-o", scratch.file("out"), "--lib-dir", libraries});
    // The bridge names its library by wine's path: the scratch folder's name is in it.
    const std::string name = scratch.path().substr(scratch.path().rfind('/') + 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (processesMentioning(name + "\\libraries") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(processesMentioning(name + "\\libraries"), 1) << "the bridge started";
    run.signal(SIGINT);
    const Finished ended = run.finish();
    EXPECT_EQ(ended.status, 130) << ended.err;
    EXPECT_EQ(processesMentioning(name + "\\libraries"), 0) << "the bridge ended with the command";
}

TEST(BridgedCommands, InfoListsADllAsItsLinuxBuild) {
    const Finished linux = kvx_test::runProgram({KVXHOST, "info", std::string(LINUX_KVX_DIR) + "/Keplow.kvx"});
    const Finished windows = kvx_test::runProgram({KVXHOST, "info", windowsDir() + "/Keplow.kvx"});
    ASSERT_EQ(linux.status, 0) << linux.err;
    ASSERT_EQ(windows.status, 0) << windows.err;
    // The first two lines name the file and the compiler; from the modules on they agree.
    const auto modules = [](const std::string& text) { return text.substr(text.find("  module ")); };
    EXPECT_EQ(modules(windows.out), modules(linux.out));
}

TEST(BridgedCommands, WithoutWineTheCommandNamesThePackageToInstall) {
    ScratchFolder scratch;
    const Finished run =
        kvx_test::runProgram({KVXHOST, "run", std::string(EXAMPLES_DIR) + "/quorve-pulses.json", "-o",
                              scratch.file("out"), "--lib-dir", windowsDir()},
                             {"",
                              {"KVX_WINE=" + scratch.file("no-wine64"), "KVX_WINEPREFIX=" + scratch.file("prefix")}});
    EXPECT_EQ(run.status, 1);
    expectAll(run.err, {"Quorve.kvx", "no wine64 is installed: install Debian's package wine64"});
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{}) << "no prefix made, no output";
}

}  // namespace
