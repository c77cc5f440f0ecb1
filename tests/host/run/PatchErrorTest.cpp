// Every way a patch, its libraries or the run's outputs can be wrong is reported with the
// file, the place in it and what was expected; the run fails and writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <limits>
#include <thread>

#include "AudioFile.h"
#include "LoadedLibrary.h"
#include "Subprocess.h"

namespace {

// One row of the table below: the case's name, the patch text written as patch.json, and the texts
// the error stream must contain.
struct ErrorCase {
    // Becomes the test's name through the lambda at the end of the instantiation, so each must be
    // unique and a valid gtest name.
    const char* name;
    const char* patch;              // the whole file; null: a folder of that name
    // Each text is looked for on its own with find, so their order in the message is not checked.
    std::vector<const char*> says;  // each must appear in the message
};

// Adds nothing to TestWithParam; it exists so that GetParam hands each test one ErrorCase.
class PatchErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every case gets the same folder: the patch plus broken libraries, description files and FIFOs
// that other cases name. It then runs the host on the patch, and checks for a nonzero exit, the
// patch's full path and each expected text in the error stream, and an output folder that is
// absent or empty.
TEST_P(PatchErrors, NameTheFileThePlaceAndWhatWasExpected) {
    const ErrorCase& c = GetParam();
    // The patch sits in this folder beside every fixture written below, so a patch can name them
    // by bare file names such as "Garbage.kvx" or "pipe.wav".
    kvx_test::ScratchFolder folder;
    // A null patch makes patch.json a folder, for the PatchIsAFolder case, which expects the run
    // to refuse to read a folder as a patch.
    if (c.patch != nullptr)
        folder.write("patch.json", c.patch);
    else
        std::filesystem::create_directory(folder.file("patch.json"));
    // A library that does not load, and one whose description promises a module it lacks.
    folder.write("Garbage.kvx", "not a shared library");
    // The description promises module "G", but the .kvx beside it is plain text, so
    // LibraryFailsToLoad expects "cannot load".
    folder.write("Garbage.json", R"({"modules": [{"id": "G", "kinds": [0]}]})");
    // A real, loadable library under another name; only its description, written next, is wrong.
    std::filesystem::copy_file(kvx_test::libraryPath("Tickwen"), folder.file("Liar.kvx"));
    // "Nobody" is a module ID the copied binary does not have, so loading succeeds and creation
    // fails: LibraryFailsToCreate expects "module \"Nobody\" kind 0: create unsupported".
    folder.write("Liar.json", R"({"modules": [{"id": "Nobody", "kinds": [0], "processor": {"pins": []}}]})");
    // Libraries that call exit(0) as they load, and as their module is created.
    for (const char* name : {"ExitsOnLoad", "ExitsOnCreate"})
        for (const char* extension : {".kvx", ".json"})
            std::filesystem::copy_file(std::string(FIXTURE_KVX_DIR) + "/" + name + extension,
                                       folder.file(std::string(name) + extension));
    // mkfifo returns 0 on success. Reading the FIFO would block with no writer, so
    // AudioFileIsAFifo passing shows the run checks the file's type before it opens the file.
    ASSERT_EQ(::mkfifo(folder.file("pipe.wav").c_str(), 0600), 0);  // opening it would wait for a writer
    // Used by LibraryIsAFifo, which expects the FIFO to be named as "found a FIFO" rather than
    // loaded.
    ASSERT_EQ(::mkfifo(folder.file("Pipe.kvx").c_str(), 0600), 0);  // so would loading it

    // The output folder "out" is not created beforehand, so a run that writes nothing may leave it
    // absent.
    const auto run = kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
    // Only "nonzero" is asserted, because cases end with different statuses: an unreadable patch
    // gives 2 and a library fault gives 1, as the nesting test below shows.
    EXPECT_NE(run.status, 0);
    // Besides the case's own texts, every message must name the patch by the full path that was
    // passed on the command line.
    EXPECT_NE(run.err.find(folder.file("patch.json")), std::string::npos) << run.err;
    for (const char* text : c.says)
        EXPECT_NE(run.err.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.err;
    // Either an absent folder or an empty one means the failed run left no output behind.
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
        ErrorCase{"FloatAsOtherText",
                  "{\"duration\": 1, \"modules\": {\"mix\": {\"library\": \"DSP_Hushkin8\", \"id\": "
                  "\"mxHushkin4\"}}, \"inputs\": {\"mix.Gain 1\": \"NaN\"}}",
                  {"inputs[\"mix.Gain 1\"]", "expected a number, or \"nan\", \"inf\" or \"-inf\""}},
        ErrorCase{"TimelineAfterTheEnd", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                         " \"timeline\": [{\"at\": 2, \"pin\": \"q.Value A\", \"value\": 1}]}",
                  {"timeline[0]", "after the end of the run"}},
        ErrorCase{"OutputNotAudio", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                    " \"outputs\": {\"audio\": {\"x.wav\": \"q.Pulse\"}}}",
                  {"outputs.audio[\"x.wav\"]", "q.Pulse is a bool pin; expected an audio pin"}},
        ErrorCase{"OutputAboveTheFolder", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                          " \"outputs\": {\"audio\": {\"../x.wav\": \"a.Pulse\"}}}",
                  {"outputs.audio[\"../x.wav\"]", "expected a file name inside the output folder"}},
        ErrorCase{"OutputElsewhere", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                     " \"outputs\": {\"audio\": {\"/tmp/x.wav\": \"a.Pulse\"}}}",
                  {"outputs.audio[\"/tmp/x.wav\"]", "expected a file name inside the output folder"}},
        ErrorCase{"LogAboveTheFolder", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                       " \"outputs\": {\"log\": \"logs/../../x.jsonl\"}}",
                  {"outputs.log", "\"logs/../../x.jsonl\": expected a file name inside the output folder"}},
        ErrorCase{"TrackOfAnAudioPin", "{\"duration\": 1, \"modules\": {\"a\": {\"library\": \"Tickwen\"}},"
                                       " \"outputs\": {\"controls\": {\"x.csv\": \"a.Pulse\"}}}",
                  {"outputs.controls[\"x.csv\"]", "a.Pulse is an audio pin; expected a processor's bool, int"}},
        ErrorCase{"TrackOfAnInput", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                    " \"outputs\": {\"controls\": {\"x.csv\": \"q.Value A\"}}}",
                  {"outputs.controls[\"x.csv\"]", "q.Value A is an input"}},
        ErrorCase{"TrackNeitherCsvNorJsonLines", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                                 " \"outputs\": {\"controls\": {\"x.txt\": \"q.Pulse\"}}}",
                  {"outputs.controls[\"x.txt\"]", "expected a file name ending in .csv or .jsonl"}},
        // Parameters: what they hold, and what may connect to them.
        ErrorCase{"ParameterOfAudio", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                      " \"parameters\": {\"p\": {\"datatype\": \"audio\"}}}",
                  {"parameters.p.datatype", "expected bool, int, float or text"}},
        ErrorCase{"ParameterNamedWithADot", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                            " \"parameters\": {\"q.p\": {\"datatype\": \"int\"}}}",
                  {"parameters[\"q.p\"]", "must not contain '.'"}},
        ErrorCase{"ParameterDefaultOutOfRange", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                                " \"parameters\": {\"p\": {\"datatype\": \"int\", \"default\": 9,"
                                                " \"range\": [0, 4]}}}",
                  {"parameters.p.default", "inside the range"}},
        ErrorCase{"ParameterRangeOfText", "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                                          " \"parameters\": {\"p\": {\"datatype\": \"text\", \"range\": [0, 1]}}}",
                  {"parameters.p.range", "only an int or float parameter has a range"}},
        ErrorCase{"ParameterSetByAProcessor",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                  " \"parameters\": {\"p\": {\"datatype\": \"bool\"}}, \"connections\": [[\"q.Pulse\", \"p\"]]}",
                  {"connections[0][0]", "q.Pulse is a processor output; only GUI pins set a parameter"}},
        ErrorCase{"ParameterOfAnotherDatatype",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                  " \"parameters\": {\"p\": {\"datatype\": \"float\"}}, \"connections\": [[\"p\", \"q.Value A\"]]}",
                  {"connections[0]", "q.Value A (int) to the parameter \"p\" (float)"}},
        ErrorCase{"PinOnTwoParameters",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                  " \"parameters\": {\"p\": {\"datatype\": \"int\"}, \"r\": {\"datatype\": \"int\"}},"
                  " \"connections\": [[\"p\", \"q.Value A\"], [\"r\", \"q.Value A\"]]}",
                  {"connections[1]", "connected to the parameter \"p\" in connections[0] already"}},
        ErrorCase{"InputForAParameter",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                  " \"parameters\": {\"p\": {\"datatype\": \"int\"}}, \"inputs\": {\"p\": 3}}",
                  {"inputs.p", "is a parameter; it starts at its \"default\""}},
        ErrorCase{"InputForAPinAParameterFeeds",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                  " \"parameters\": {\"p\": {\"datatype\": \"int\"}}, \"connections\": [[\"p\", \"q.Value A\"]],"
                  " \"inputs\": {\"q.Value A\": 3}}",
                  {"inputs[\"q.Value A\"]", "takes its value from the parameter \"p\""}},
        ErrorCase{"UnknownParameter",
                  "{\"duration\": 1, \"modules\": {\"q\": {\"library\": \"Quorve\"}},"
                  " \"parameters\": {\"p\": {\"datatype\": \"int\"}}, \"connections\": [[\"pp\", \"q.Value A\"]]}",
                  {"connections[0][0]", "or a parameter's name, got \"pp\"; the parameters are p"}},
        ErrorCase{"PatchIsAFolder", nullptr, {"patch.json: expected a patch file, found a folder"}},
        ErrorCase{"LibraryExitsAsItLoads",
                  "{\"duration\": 1, \"modules\": {\"e\": {\"library\": \"ExitsOnLoad.kvx\"}},"
                  " \"outputs\": {\"audio\": {\"e.wav\": \"e.Out\"}}}",
                  {"ExitsOnLoad.kvx ended the process with exit status 0 while loading the libraries of",
                   "a library must never end its host"}},
        ErrorCase{"LibraryExitsAsItCreates",
                  "{\"duration\": 1, \"modules\": {\"e\": {\"library\": \"ExitsOnCreate.kvx\"}},"
                  " \"outputs\": {\"audio\": {\"e.wav\": \"e.Out\"}}}",
                  {"ExitsOnCreate.kvx ended the process with exit status 0 while loading the libraries of"}},
        ErrorCase{"LibraryIsAFifo", "{\"duration\": 1, \"modules\": {\"p\": {\"library\": \"Pipe.kvx\"}}}",
                  {"modules.p.library", "Pipe.kvx: expected a library, found a FIFO (named pipe)"}},
        ErrorCase{"LibraryFailsToLoad", "{\"duration\": 1, \"modules\": {\"g\": {\"library\": \"Garbage.kvx\"}}}",
                  {"modules.g", "Garbage.kvx: cannot load"}},
        ErrorCase{"LibraryFailsToCreate", "{\"duration\": 1, \"modules\": {\"l\": {\"library\": \"Liar.kvx\"}}}",
                  {"modules.l", "module \"Nobody\" kind 0: create unsupported"}}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

TEST(RunCommand, RefusesBadArgumentsWithUsage) {
    // One bad command line: the arguments after the program's path, and a text its message must
    // contain.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // clang-format off
    const std::vector<Case> cases{
        {{"run"}, "PATCH.json is required"},
        {{"run", "a.json", "b.json"}, "unexpected argument b.json"},
        {{"run", "a.json", "--bogus"}, "unknown option --bogus"},
        {{"run", "a.json", "-o"}, "--output needs a value"},
        {{"run", "a.json", "-o", ""}, "--output: expected a folder, not ''"},  // not the root folder
        {{"run", "a.json", "--lib-dir", "/nonexistent"}, "--lib-dir: no folder /nonexistent"},
        {{"run", "a.json", "--block-size", "0"}, "--block-size: expected a block size from 1 to 65536"},
        {{"run", "a.json", "--sample-rate=10"}, "--sample-rate: expected a sample rate from 1000 to 768000"},
        {{"run", "a.json", "--duration", "-1"}, "--duration: expected a length above 0"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // argv[0] is the host itself, and the case's arguments follow it. "--sample-rate=10" and
        // "--sample-rate 16000" in the next test show both option forms are parsed.
        std::vector<std::string> argv{KVXHOST};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = kvx_test::runProgram(argv);
        // Every malformed command line exits with 2, and prints the case's message and the usage
        // line.
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: kvxhost run"), std::string::npos) << run.err;
    }
    // A patch path that cannot be opened also exits with 2, but the usage line is not required for
    // it.
    const auto missing = kvx_test::runProgram({KVXHOST, "run", "/nonexistent/patch.json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("/nonexistent/patch.json: cannot open the patch file"), std::string::npos)
        << missing.err;
}

// JSON nested a hundred thousand levels deep once overflowed the stack in the copies made
// after parsing. A patch like that cannot be read (exit 2) and a description like that is
// its library's fault (exit 1); both are named with the line, and nothing crashes.
TEST(RunCommand, RefusesJsonNestedTooDeepNamingTheFileAndLine) {
    // Checks one limit on two paths: the patch's own JSON, and a library's description JSON.
    kvx_test::ScratchFolder folder;
    // Well-formed JSON, 100000 levels deep, far past the 100-level limit the messages name.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    folder.write("deep.json",
                 "{\"duration\": 1,\n \"modules\": {\"a\": {\"library\": \"Tickwen\"}},\n \"inputs\": {\"a.Gate\": " +
                     deep + "}}");
    // The output folder is given but is never made, as checked at the end.
    const auto patch = kvx_test::runProgram({KVXHOST, "run", folder.file("deep.json"), "-o", folder.file("out")});
    // A patch too deep to read is the user's input error, so it exits with 2, like a bad command
    // line.
    EXPECT_EQ(patch.status, 2) << patch.err;
    EXPECT_NE(patch.err.find("deep.json:3:121: arrays and objects nested more than 100 levels deep"), std::string::npos)
        << patch.err;

    // The binary is the real Tickwen library; only its description, Deep.json, is too deep.
    std::filesystem::copy_file(kvx_test::libraryPath("Tickwen"), folder.file("Deep.kvx"));
    folder.write("Deep.json", "{\"modules\": [{\"id\": \"Tickwen\", \"kinds\": [0], \"notes\":\n" + deep + "}]}");
    folder.write("patch.json", R"({"duration": 1, "modules": {"a": {"library": "Deep.kvx"}}})");
    const auto description =
        kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
    // A description too deep is the library's fault, so this run exits with 1 rather than 2.
    EXPECT_EQ(description.status, 1) << description.err;
    EXPECT_NE(description.err.find("Deep.json:2:98: arrays and objects nested more than 100 levels deep"),
              std::string::npos)
        << description.err;
    // Neither refused run created the output folder.
    EXPECT_FALSE(std::filesystem::exists(folder.file("out")));
}

// Outputs are put in place all together or not at all: with a folder where the log should
// go, the run fails before it starts and the earlier renders stay as they were.
TEST(RunCommand, OutputsAreAllReplacedOrNone) {
    // Earlier renders are placed in "out" by hand, so the test can see whether the failed run
    // replaced any of them.
    kvx_test::ScratchFolder folder;
    // 800 samples at 8000 Hz, with two audio outputs and a log. The log's place is what gets
    // blocked.
    folder.write("patch.json", R"json({
      "sampleRate": 8000, "durationSamples": 800,
      "modules": {"a": {"library": "Tickwen"}},
      "inputs": {"a.Gate": 1, "a.Frequency": 10},
      "outputs": {"audio": {"one.wav": "a.Pulse", "two.wav": "a.Gate"}, "log": "three.jsonl"}
    })json");
    // The earlier contents are plain text, so any replacement by a real WAV would show in the
    // comparisons below.
    std::filesystem::create_directory(folder.file("out"));
    folder.write("out/one.wav", "earlier one");
    folder.write("out/two.wav", "earlier two");
    // A folder named like the log file blocks only the third output; the two WAV files could have
    // been written.
    std::filesystem::create_directory(folder.file("out/three.jsonl"));
    const auto run = kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
    // An output that cannot be placed exits with 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("three.jsonl: cannot write an output there: a folder of that name is in the way"),
              std::string::npos)
        << run.err;
    // Both earlier files keep their text, so neither audio output was put in place before the log
    // was found blocked.
    EXPECT_EQ(kvx_test::readFile(folder.file("out/one.wav")), "earlier one");
    EXPECT_EQ(kvx_test::readFile(folder.file("out/two.wav")), "earlier two");
    // The folder holds exactly the three earlier entries and no temporary files; the comparison is
    // against this exact list.
    EXPECT_EQ(kvx_test::ScratchFolder::entriesOf(folder.file("out")),
              (std::vector<std::string>{"one.wav", "three.jsonl", "two.wav"}));
}

// NaN and infinite samples fail the run (nothing is written), unless allowed: then the
// files are written and the samples still counted.
TEST(RunCommand, NanOrInfiniteAudioFailsTheRunUnlessAllowed) {
    // The input file is built with one NaN and one infinity among finite samples of 0.25.
    kvx_test::ScratchFolder folder;
    {
        // 0.25 is 20·log10(0.25) ≈ -12.04 dBFS, the peak the allowed run reports below.
        std::vector<float> samples(100, 0.25f);
        // Frames count from 0: the NaN at index 3 is what "the first at frame 3" refers to.
        samples[3] = std::numeric_limits<float>::quiet_NaN();
        samples[50] = std::numeric_limits<float>::infinity();
        kvxhost::media::WavWriter wav(folder.file("bad.wav"), 1, 8000);
        wav.write(samples.data(), 100);
        // commit() is called inside this block, so the file is complete before the patch that
        // reads it is written and run.
        wav.commit();
    }
    // "in.wav" records the input pin the file feeds, so the bad samples reach the output
    // unchanged.
    folder.write("patch.json", R"json({
      "sampleRate": 8000, "durationSamples": 200,
      "modules": {"mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"mix.Input 1": {"file": "bad.wav"}},
      "outputs": {"audio": {"in.wav": "mix.Input 1"}}
    })json");
    // Without --allow-nonfinite, the two bad samples fail the run with status 1.
    const auto refused = kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
    // The message counts both bad samples (2) and names the output file, the first bad frame and
    // the pin.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("in.wav: 2 sample(s) are NaN or infinite, the first at frame 3 of mix.Input 1"),
              std::string::npos)
        << refused.err;
    // The refused run left the output folder with no entries.
    EXPECT_TRUE(kvx_test::ScratchFolder::entriesOf(folder.file("out")).empty());

    // Same patch and folder, now with the flag. The run must succeed and write in.wav.
    const auto allowed = kvx_test::runProgram(
        {KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out"), "--allow-nonfinite"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    // The bad samples are still reported, as a warning, even though the run succeeds.
    EXPECT_NE(allowed.err.find("warning: "), std::string::npos) << allowed.err;
    // The peak is the finite samples' -12.0 dBFS, so the NaN and the infinity do not enter the
    // peak. They are counted separately on the standard output.
    EXPECT_NE(allowed.out.find("peak -12.0 dBFS, 2 NaN or infinite sample(s)"), std::string::npos) << allowed.out;
    // Only the requested output is in the folder; no temporary files are left beside it.
    EXPECT_EQ(kvx_test::ScratchFolder::entriesOf(folder.file("out")), std::vector<std::string>{"in.wav"});
}

// An interrupt removes the run's temporary files and the folders it made, and exits with
// 128 + the signal.
TEST(RunCommand, AnInterruptLeavesNoTemporaryFiles) {
    // The expected statuses are 128 + the signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        // SCOPED_TRACE tags each failure with the signal, because the two iterations share the
        // same assertions.
        SCOPED_TRACE(signal);
        kvx_test::ScratchFolder folder;
        // A 30-second realtime run lasts long enough to be interrupted while its temporary files
        // exist.
        folder.write("patch.json", R"json({
          "sampleRate": 8000, "duration": 30, "realtime": true,
          "modules": {"a": {"library": "Tickwen"}},
          "outputs": {"audio": {"a.wav": "a.Pulse"}, "log": "a.jsonl"}
        })json");
        // RunningProgram starts the host without waiting for it, so the test can watch the folder
        // and then send the signal.
        kvx_test::RunningProgram run({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
        // The run is under way once its temporary files are there.
        for (int i = 0; i < 500 && kvx_test::ScratchFolder::entriesOf(folder.file("out")).size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Without both files the run might not have reached the point this test is about, so the
        // test stops here.
        ASSERT_EQ(kvx_test::ScratchFolder::entriesOf(folder.file("out")).size(), 2u);
        // Sent only after the temporary files exist, so the cleanup has something to remove.
        run.signal(signal);
        // finish() waits for the process and returns its status and error stream.
        const auto finished = run.finish();
        EXPECT_EQ(finished.status, status) << finished.err;
        // The message starts "interrupted by SIG", whichever of the two signals was sent.
        EXPECT_NE(finished.err.find("kvxhost run: interrupted by SIG"), std::string::npos) << finished.err;
        // "out" did not exist before the run, so removing the temporary files must also remove the
        // folder the run made.
        EXPECT_FALSE(std::filesystem::exists(folder.file("out")));  // the run made it: it goes too
    }
}

// The command line's rate, block size and length replace the patch's, and a library
// beside the patch is found without a "libraryPath".
TEST(RunCommand, OverridesAndLibrariesBesideThePatch) {
    // Checks that command-line options replace the patch's rate, block size and length, and that a
    // library is found beside the patch.
    kvx_test::ScratchFolder folder;
    // The fixture library and its description go next to the patch; the patch names it as
    // "HostFixture" with no path and no "libraryPath".
    for (const char* extension : {".kvx", ".json"})
        std::filesystem::copy_file(std::string(FIXTURE_KVX_DIR) + "/HostFixture" + extension,
                                   folder.file(std::string("HostFixture") + extension));
    // The patch asks for 8000 Hz, blocks of 64 and 1000 samples, and every one is overridden on
    // the command line below.
    folder.write("patch.json", R"json({
      "sampleRate": 8000, "blockSize": 64, "durationSamples": 1000,
      "modules": {"ramp": {"library": "HostFixture", "id": "HoldsLastSample"}},
      "outputs": {"audio": {"ramp.wav": "ramp.Out"}}
    })json");
    // Rate 16000 and a length of 0.25 s give 0.25 × 16000 = 4000 frames, not the patch's 1000.
    const auto run = kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out"),
                                           "--sample-rate", "16000", "--block-size=7", "--duration", "0.25"});
    // ASSERT, because the reads below need a written file.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto audio = kvxhost::media::readAudioFile(folder.file("out/ramp.wav"));
    // The file carries the overriding rate, not the patch's 8000.
    EXPECT_EQ(audio.sampleRate, 16000);
    // 4000 frames shows the duration override was applied at the overriding rate.
    ASSERT_EQ(audio.frames, 4000);
    // The fixture ramps through its first block, then sleeps and the host holds the last sample.
    EXPECT_EQ(audio.at(6, 0), 7.0f);
    // The last frame still equals the first block's last sample, so the held value lasts to the
    // end.
    EXPECT_EQ(audio.at(3999, 0), 7.0f);
}

}  // namespace
