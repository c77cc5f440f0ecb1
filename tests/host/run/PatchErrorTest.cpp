// Every way a patch can be wrong is reported with the file, the place in it and what
// was expected; the run fails and writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "LoadedLibrary.h"
#include "Subprocess.h"

namespace {

struct ErrorCase {
    const char* name;
    const char* patch;              // the whole file
    std::vector<const char*> says;  // each must appear in the message
};

class PatchErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PatchErrors, NameTheFileThePlaceAndWhatWasExpected) {
    const ErrorCase& c = GetParam();
    kvx_test::ScratchFolder folder;
    folder.write("patch.json", c.patch);
    // A library that does not load, and one whose description promises a module it lacks.
    folder.write("Garbage.kvx", "not a shared library");
    folder.write("Garbage.json", R"({"modules": [{"id": "G", "kinds": [0]}]})");
    std::filesystem::copy_file(kvx_test::libraryPath("Tickwen"), folder.file("Liar.kvx"));
    folder.write("Liar.json", R"({"modules": [{"id": "Nobody", "kinds": [0], "processor": {"pins": []}}]})");
    ASSERT_EQ(::mkfifo(folder.file("pipe.wav").c_str(), 0600), 0);  // opening it would wait for a writer

    const auto run = kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(folder.file("patch.json")), std::string::npos) << run.err;
    for (const char* text : c.says)
        EXPECT_NE(run.err.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.err;
    const auto out = std::filesystem::path(folder.file("out"));
    EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out)) << "the failed run wrote files";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Run, PatchErrors,
    ::testing::Values(
        ErrorCase{"NotJson", "{\n  \"duration\": 1,\n  \"modules\": {,}\n}", {"patch.json:3:", "not valid JSON"}},
        ErrorCase{"UnknownTopKey", "{\"duration\": 1, \"modles\": {}}", {"modles: unknown key", "expected one of"}},
        ErrorCase{"NoDuration", "{\"modules\": {\"a\": {\"library\": \"Tickwen\"}}}", {"duration: missing"}},
        ErrorCase{"UnknownLibrary", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwn\"}}}",
                  {"modules.a.library", "unknown library \"Tickwn\""}},
        ErrorCase{"UnknownModuleId",
                  "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\", \"id\": \"tickwen\"}}}",
                  {"modules.a.id", "unknown module ID \"tickwen\"", "expected one of \"Tickwen\""}},
        ErrorCase{"UnknownKind", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\", \"kinds\": [2]}}}",
                  {"modules.a.kinds[0]", "has no kind 2", "expected one of 0"}},
        ErrorCase{"UnknownPin", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                " \"inputs\": {\"a.Gait\": 1}}",
                  {"inputs[\"a.Gait\"]", "unknown pin \"Gait\"", "processor pins: Gate, Frequency, Pulse"}},
        ErrorCase{"UnknownInstance", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                     " \"connections\": [[\"a.Pulse\", \"b.Gate\"]]}",
                  {"connections[0][1]", "unknown module instance \"b\"", "expected one of a"}},
        ErrorCase{"AmbiguousPin", "{\"duration\": 1, \"modules\": {\"c\": {\"library\": \"Capsotte\"}},"
                                  " \"inputs\": {\"c.Note Number\": 60}}",
                  {"names a pin on both sides of c", "c.processor.Note Number or c.gui.Note Number"}},
        ErrorCase{"DatatypesDiffer",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}, \"t\": {\"library\": \"Tickwen\"}},"
                  " \"connections\": [[\"q.Pulse\", \"t.Gate\"]]}",
                  {"connections[0]", "q.Pulse (bool) to t.Gate (audio)", "same datatype"}},
        ErrorCase{"FromAnInput",
                  "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}, \"b\": {\"library\": \"Tickwen\"}},"
                  " \"connections\": [[\"a.Gate\", \"b.Gate\"]]}",
                  {"connections[0][0]", "a.Gate is an input", "from an output to an input"}},
        ErrorCase{"ToAnOutput",
                  "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}, \"b\": {\"library\": \"Tickwen\"}},"
                  " \"connections\": [[\"a.Pulse\", \"b.Pulse\"]]}",
                  {"connections[0][1]", "b.Pulse is an output"}},
        ErrorCase{"TwoSourcesIntoOneAudioInput",
                  "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}, \"b\": {\"library\": \"Tickwen\"}},"
                  " \"connections\": [[\"a.Pulse\", \"b.Gate\"], [\"b.Pulse\", \"b.Gate\"]]}",
                  {"connections[1]", "already fed by a.Pulse"}},
        ErrorCase{"MissingAudioFile", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                      " \"inputs\": {\"a.Gate\": {\"file\": \"nowhere.wav\"}}}",
                  {"inputs[\"a.Gate\"].file", "missing input file", "nowhere.wav"}},
        ErrorCase{"MissingMidiFile", "{\"duration\": 1, \"modules\": {\"c\": {\"library\": \"Capsotte\"}},"
                                     " \"inputs\": {\"c.MIDI In\": {\"midiFile\": \"nowhere.mid\"}}}",
                  {"midiFile", "missing input file", "nowhere.mid"}},
        // Refused at once: reading /dev/zero as a MIDI file would never end.
        ErrorCase{"AudioFileIsAFifo", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                      " \"inputs\": {\"a.Gate\": {\"file\": \"pipe.wav\"}}}",
                  {"inputs[\"a.Gate\"].file", "pipe.wav: expected an audio file, found a FIFO (named pipe)"}},
        ErrorCase{"AudioFileIsADevice", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                        " \"inputs\": {\"a.Gate\": {\"file\": \"/dev/zero\"}}}",
                  {"inputs[\"a.Gate\"].file", "/dev/zero: expected an audio file, found a character device"}},
        ErrorCase{"MidiFileIsADevice", "{\"duration\": 1, \"modules\": {\"c\": {\"library\": \"Capsotte\"}},"
                                       " \"inputs\": {\"c.MIDI In\": {\"midiFile\": \"/dev/zero\"}}}",
                  {"midiFile", "/dev/zero: expected a MIDI file, found a character device"}},
        ErrorCase{"MidiFileIsAFolder", "{\"duration\": 1, \"modules\": {\"c\": {\"library\": \"Capsotte\"}},"
                                       " \"inputs\": {\"c.MIDI In\": {\"midiFile\": \".\"}}}",
                  {"midiFile", "expected a MIDI file, found a folder"}},
        ErrorCase{"WrongValueType", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                    " \"inputs\": {\"q.Value A\": 1.5}}",
                  {"inputs[\"q.Value A\"]", "expected a whole number"}},
        ErrorCase{"TimelineAfterTheEnd", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                         " \"timeline\": [{\"at\": 2, \"pin\": \"q.Value A\", \"value\": 1}]}",
                  {"timeline[0]", "after the end of the run"}},
        ErrorCase{"OutputNotAudio", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                    " \"outputs\": {\"audio\": {\"x.wav\": \"q.Pulse\"}}}",
                  {"outputs.audio[\"x.wav\"]", "q.Pulse is a bool pin; expected an audio pin"}},
        ErrorCase{"LibraryFailsToLoad", "{\"duration\": 1, \"modules\": {\"g\": {\"library\": \"Garbage.kvx\"}}}",
                  {"modules.g", "Garbage.kvx: cannot load"}},
        ErrorCase{"LibraryFailsToCreate", "{\"duration\": 1, \"modules\": {\"l\": {\"library\": \"Liar.kvx\"}}}",
                  {"modules.l", "module \"Nobody\" kind 0: create unsupported"}}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

TEST(RunCommand, RefusesBadArgumentsWithUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{{KVXHOST, "run"},
                                                                  {KVXHOST, "run", "a.json", "b.json"},
                                                                  {KVXHOST, "run", "a.json", "--bogus"},
                                                                  {KVXHOST, "run", "a.json", "-o"}}) {
        const auto run = kvx_test::runProgram(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: kvxhost run"), std::string::npos) << run.err;
    }
    const auto missing = kvx_test::runProgram({KVXHOST, "run", "/nonexistent/patch.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/patch.json: cannot open the patch file"), std::string::npos)
        << missing.err;
}

}  // namespace
