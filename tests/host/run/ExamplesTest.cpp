// The patches in examples/ run, their audio and pictures match the golden renders
// (compared with kvxhost diff) and their logs show what each example is about.
//
// KVX_UPDATE_GOLDEN=1 makes the test write the golden renders instead (24-bit FLAC,
// small enough to keep in the repository, and the PNGs as drawn); check them by listening
// and looking before committing.
//
// Pictures may differ from their references by 2 in a channel (compositing rounds
// differently on some CPUs' code paths) and not a pixel more: the drawing services are
// deterministic with the fonts and libraries scripts/install-deps installs, and a
// control drawn one frame off changes far more than that.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "GraphicsHarness.h"
#include "Library.h"
#include "RunHarness.h"

namespace {

using kvx_test::traceOf;

struct Example {
    const char* name;
    std::vector<const char*> audio;  // WAV files it writes
    const char* log;
    std::vector<const char*> images = {};  // PNGs it writes
};

// kvxhost diff's verdict on a picture against its reference, with the tolerance above.
kvx_test::Finished comparePictures(const std::string& drawn, const std::string& reference) {
    return kvx_test::runProgram({KVXHOST, "diff", drawn, reference, "--max-channel-difference", "2",
                                 "--max-changed-pixels", "0", "--diff-image", drawn + ".diff.png"});
}

void writeGolden(const std::string& wav, const std::string& flac) {
    const auto audio = kvxhost::media::readAudioFile(wav);
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sampleRate);
    info.channels = audio.channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* out = sf_open(flac.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    sf_writef_float(out, audio.samples.data(), audio.frames);
    sf_close(out);
}

class Examples : public ::testing::TestWithParam<Example> {
protected:
    kvx_test::Render run() {
        auto r = kvx_test::renderIn(scratch_, std::string(EXAMPLES_DIR) + "/" + GetParam().name + ".json");
        EXPECT_EQ(r.run.status, 0) << r.run.err;
        return r;
    }
    kvx_test::ScratchFolder scratch_;
};

TEST_P(Examples, RenderAsTheGoldenFilesAndLogWhatCrossedTheHost) {
    const Example& e = GetParam();
    const auto r = run();
    const bool update = std::getenv("KVX_UPDATE_GOLDEN") != nullptr;
    for (const char* wav : e.audio) {
        const std::string rendered = r.folder + "/" + wav;
        std::string golden = std::string(GOLDEN_DIR) + "/" + wav;
        golden.replace(golden.size() - 4, 4, ".flac");
        if (update) writeGolden(rendered, golden);
        const auto diff = kvx_test::runProgram({KVXHOST, "diff", rendered, golden, "--tolerance-db", "-100"});
        EXPECT_EQ(diff.status, 0) << wav << " differs from its golden render:\n" << diff.out << diff.err;
    }
    for (const char* png : e.images) {
        const std::string drawn = r.folder + "/" + png;
        const std::string golden = std::string(GOLDEN_DIR) + "/" + png;
        if (update) std::filesystem::copy_file(drawn, golden, std::filesystem::copy_options::overwrite_existing);
        const auto diff = comparePictures(drawn, golden);
        EXPECT_EQ(diff.status, 0) << png << " differs from its golden picture:\n" << diff.out << diff.err;
        std::filesystem::remove(drawn + ".diff.png");
    }
    const auto log = r.log(e.log);
    EXPECT_FALSE(log.empty());
    // In sample order, whenever each line was logged.
    for (size_t i = 1; i < log.size(); ++i)
        ASSERT_LE(log[i - 1]["sample"].get<int64_t>(), log[i]["sample"].get<int64_t>()) << "line " << i + 1;
    // Only what the patch names is written: no temporary files are left.
    auto written = scratch_.entries();
    EXPECT_EQ(written, std::vector<std::string>{"out"});
    auto files = kvx_test::ScratchFolder::entriesOf(r.folder);
    std::vector<std::string> expected(e.audio.begin(), e.audio.end());
    expected.insert(expected.end(), e.images.begin(), e.images.end());
    expected.emplace_back(e.log);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Examples,
    ::testing::Values(Example{"hushkin-session", {"hushkin-session.wav"}, "hushkin-session.jsonl"},
                      Example{"quorve-pulses", {}, "quorve-pulses.jsonl"},
                      Example{"marrowby-velocity", {"marrowby-velocity.wav"}, "marrowby-velocity.jsonl"},
                      Example{"capsotte-learn", {"capsotte-velocity.wav"}, "capsotte-learn.jsonl"},
                      Example{"lumbrel-or", {"lumbrel-or.wav"}, "lumbrel-or.jsonl"},
                      Example{"fennick-double-click", {}, "fennick-double-click.jsonl"},
                      Example{"virrel-spin", {}, "virrel-spin.jsonl"},
                      Example{"keplow-panel", {}, "keplow-panel.jsonl"},
                      Example{"demo-panel",
                              {"demo-panel.wav"},
                              "demo-panel.jsonl",
                              {"demo-panel-before.png", "demo-panel.png", "demo-panel-keys.png"}}),
    [](const auto& param) {
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The mute and solo session: channel 2 muted at 0.5 s; channel 3 soloed at 1 s (the
// others muted), released at 1.5 s; mutes cleared at 2 s.
TEST(ExampleLogs, HushkinSessionSendsTheGainsOfEachStep) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/hushkin-session.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const auto log = r.log("hushkin-session.jsonl");
    EXPECT_EQ(traceOf(log, "gui", "panel.gui.Gain 1"), (std::vector<std::string>{"0=1", "48000=0", "72000=1"}));
    EXPECT_EQ(traceOf(log, "gui", "panel.gui.Gain 2"), (std::vector<std::string>{"0=1", "24000=0", "96000=1"}));
    EXPECT_EQ(traceOf(log, "gui", "panel.gui.Gain 3"), (std::vector<std::string>{"0=1"}));
    EXPECT_EQ(traceOf(log, "gui", "panel.gui.Solo Active"), (std::vector<std::string>{"48000=1", "72000=0"}));

    // The gains reach the processor: channel 2 is silent while muted, channel 1 while
    // channel 3 is soloed and while Brannock's gate is shut.
    const auto audio = r.audio("hushkin-session.wav");
    auto peak = [&](int32_t channel, double from, double to) {
        float p = 0;
        for (auto i = static_cast<int64_t>(from * 48000); i < static_cast<int64_t>(to * 48000); ++i)
            p = std::max(p, std::abs(audio.at(i, channel)));
        return p;
    };
    EXPECT_EQ(peak(0, 0.0, 0.24), 0.5f);
    EXPECT_EQ(peak(0, 0.26, 0.34), 0.0f);
    EXPECT_EQ(peak(0, 1.01, 1.49), 0.0f);
    EXPECT_EQ(peak(1, 0.01, 0.49), 0.5f);
    EXPECT_EQ(peak(1, 0.51, 1.99), 0.0f);
    EXPECT_EQ(peak(1, 2.01, 2.49), 0.5f);
    EXPECT_NEAR(peak(2, 1.01, 1.49), 0.5f, 0.01f);
}

TEST(ExampleLogs, QuorvePulsesOnEveryValueAfterTheFirst) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/quorve-pulses.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(traceOf(r.log("quorve-pulses.jsonl"), "value", "changes.Pulse"),
              (std::vector<std::string>{"0=false", "12000=true", "16800=false", "24000=true", "28800=false",
                                        "36000=true", "40800=false"}));
}

TEST(ExampleLogs, CapsotteLearnsTheFirstReleasedNoteAndPassesOnlyIt) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/capsotte-learn.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const auto log = r.log("capsotte-learn.jsonl");
    // Note 0 at startup, then C4 once the note number has gone round through the processor.
    EXPECT_EQ(traceOf(log, "gui", "learn.gui.Note Name"), (std::vector<std::string>{"64=\"C-1\"", "9728=\"C4\""}));
    // The two C4 notes after the learned one pass (on and off); E4 and G4 do not.
    const auto midi = traceOf(log, "midi", "learn.MIDI Out");
    EXPECT_EQ(midi.size(), 4u);
    for (const auto& packet : midi) EXPECT_NE(packet.find(" 3C 00 "), std::string::npos) << packet;
}

// Real time: presses 150 ms apart within Fennick's 300 ms interval make a double click.
TEST(ExampleLogs, FennickSeesADoubleClickAndASingleOne) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/fennick-double-click.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const auto log = r.log("fennick-double-click.jsonl");
    std::vector<std::string> counts;
    for (const auto& t : traceOf(log, "gui", "clicks.gui.Click Count")) counts.push_back(t.substr(t.find('=') + 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "0", "1", "0"}));
    ASSERT_EQ(traceOf(log, "gui", "clicks.gui.Value").size(), 1u);
    EXPECT_NE(traceOf(log, "gui", "clicks.gui.Value")[0].find("=0.75"), std::string::npos);
}

// Real time: two short presses step once each; a press held 900 ms with a 400 ms delay and
// a 200 ms interval repeats three times (at 400, 600 and 800 ms: 100 ms from the release
// either way, so a loaded machine does not change the count).
TEST(ExampleLogs, VirrelStepsOnShortPressesAndRepeatsWhileHeld) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/virrel-spin.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::vector<std::string> texts;
    for (const auto& t : traceOf(r.log("virrel-spin.jsonl"), "gui", "spin.gui.Current Text"))
        texts.push_back(t.substr(t.find('=') + 1));
    EXPECT_EQ(texts, (std::vector<std::string>{"\"Off\"", "\"Low\"", "\"Off\"", "\"Low\"", "\"Mid\"", "\"High\""}));
}

// Drawn GUIs in a run: Keplow's octave steps reach Tarnwell as its item list, and
// Tarnwell's choice text reaches the Glimmox knob's hint; none of them draws, and none
// keeps anything of the graphics host.
TEST(ExampleLogs, KeplowPanelRelaysOctavesThroughTheDrawnGuis) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/keplow-panel.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.run.err, "");
    const auto log = r.log("keplow-panel.jsonl");
    const std::vector<std::string> ranges{"9600=\"C2      -      B2\"", "19200=\"C3      -      B3\"",
                                          "33600=\"C2      -      B2\""};
    EXPECT_EQ(traceOf(log, "gui", "keys.gui.Octave"), (std::vector<std::string>{"9600=4", "19200=5", "33600=4"}));
    EXPECT_EQ(traceOf(log, "gui", "range.gui.Choice Text"), ranges);
    EXPECT_EQ(traceOf(log, "gui", "knob.gui.Hint Out"), ranges);
}

// What a user needs to know about a module lives in its description, which kvxhost info
// prints; the modules' page of the documentation shows the same facts, word for word.
TEST(ModuleFacts, TheModulesPageShowsEveryNoteOfTheDescriptions) {
    const std::string readme = kvx_test::readFile(std::string(DOCS_DIR) + "/modules.md");
    int notes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KVX_DIR)) {
        if (entry.path().extension() != ".kvx") continue;
        SCOPED_TRACE(entry.path().string());
        for (const auto& module : kvxhost::readDescription(entry.path().string())) {
            EXPECT_FALSE(module.notes.empty()) << module.idUtf8 << " says nothing about itself";
            std::vector<std::string> texts = module.notes;
            for (const auto* pins : {&module.processorPins, &module.guiPins})
                for (const auto& pin : *pins)
                    if (!pin.note.empty()) texts.push_back(pin.note);
            for (const std::string& text : texts) {
                ++notes;
                EXPECT_NE(readme.find(text), std::string::npos) << "docs/modules.md lacks: " << text;
            }
        }
    }
    EXPECT_GT(notes, 0);
}

}  // namespace

namespace {

// The demo panel, played by its script: a click on Keplow's keyboard plays C2, which
// Capsotte learns on its release; the next click on the same key passes Capsotte and
// shows in its velocity. Dragging the gain knob down turns the sine down in the WAV.
// Capsotte's note and Tarnwell's choice are parameters, so the note's name and the shown
// entry follow what the GUIs send themselves.
TEST(ExampleLogs, DemoPanelClicksReachTheProcessorsAndAreHeard) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/demo-panel.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // No warning (a sanitizer's summary of its suppressions may follow on the stream).
    EXPECT_EQ(r.run.err.find("kvxhost run:"), std::string::npos) << r.run.err;
    const auto log = r.log("demo-panel.jsonl");
    EXPECT_EQ(traceOf(log, "gui", "learn.gui.Note Name"), (std::vector<std::string>{"0=\"C4\"", "9664=\"C2\""}));
    EXPECT_EQ(traceOf(log, "gui", "range.gui.Item Text"), (std::vector<std::string>{"0=\"Low\"", "49920=\"High\""}));
    EXPECT_EQ(traceOf(log, "value", "learn.Gate"), (std::vector<std::string>{"0=false", "14400=true", "14464=false"}));
    EXPECT_EQ(traceOf(log, "gui", "gain.gui.Value"),
              (std::vector<std::string>{"26432=0.400000006", "28800=0.200000018"}));

    // The press that starts the drag takes the capture, so the moves below the knob still
    // reach it; the release gives the capture back.
    std::vector<std::string> gainTraffic;
    for (const auto& line : log)
        if (line.value("gui", nlohmann::json()) == "gain.gui" && line["event"] != "layout")
            gainTraffic.push_back(line["event"].get<std::string>() +
                                  (line.contains("kind") ? " " + line["kind"].get<std::string>() : "") +
                                  (line.contains("captured") ? (line["captured"].get<bool>() ? " on" : " off") : ""));
    EXPECT_EQ(gainTraffic, (std::vector<std::string>{"capture on", "pointer down", "pointer move", "pointer move",
                                                     "capture off", "pointer up"}));

    const auto audio = r.audio("demo-panel.wav");
    auto peak = [&](int32_t channel, double from, double to) {
        float p = 0;
        for (auto i = static_cast<int64_t>(from * 48000); i < static_cast<int64_t>(to * 48000); ++i)
            p = std::max(p, std::abs(audio.at(i, channel)));
        return p;
    };
    EXPECT_NEAR(peak(0, 0.1, 0.5), 0.25f, 0.001f);  // gain 0.5 until the drag
    EXPECT_NEAR(peak(0, 0.61, 1.5), 0.1f, 0.001f);  // 0.2 after it
    EXPECT_EQ(peak(1, 0.0, 0.29), 0.0f);            // the learning note does not pass
    EXPECT_NEAR(peak(1, 0.31, 1.5), 99.0f / 127.0f, 0.01f);
}

// The README shows the demo panel as `make demo` draws it.
TEST(ExampleLogs, TheReadmePictureIsWhatTheDemoDraws) {
    kvx_test::ScratchFolder scratch;
    const auto r = kvx_test::renderIn(scratch, std::string(EXAMPLES_DIR) + "/demo-panel.json");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const std::string readmePicture = std::string(EXAMPLES_DIR) + "/demo-panel.png";
    if (std::getenv("KVX_UPDATE_GOLDEN") != nullptr)
        std::filesystem::copy_file(r.folder + "/demo-panel.png", readmePicture,
                                   std::filesystem::copy_options::overwrite_existing);
    const auto diff = comparePictures(r.folder + "/demo-panel.png", readmePicture);
    EXPECT_EQ(diff.status, 0) << "examples/demo-panel.png is not what the demo draws:\n" << diff.out << diff.err;
}

}  // namespace

namespace {

// Keplow finds the key under a press as if the keys were 14.57 units wide, while it draws
// them stretched over its width; the demo panel gives it the width where the two agree,
// so that a press anywhere on a key's visible part, a unit in from its edges, plays it.
TEST(ExampleLayout, TheDemoKeyboardPlaysTheKeyDrawnUnderEachPress) {
    const auto patch = nlohmann::json::parse(kvx_test::readFile(std::string(EXAMPLES_DIR) + "/demo-panel.json"));
    const auto rect = patch.at("modules").at("keys").at("rect").get<std::vector<float>>();
    ASSERT_EQ(rect.size(), 4u);
    kvx_test::GraphicsHarness keys("Keplow", u"Keplow");
    keys.arrange(0, 0, rect[2], rect[3]);
    std::vector<gmpi::Rect> drawn;  // seven white keys, then five black ones over them
    for (const auto& call : keys.render().calls)
        if (call.op == "fillRectangle") drawn.push_back(call.rect());
    ASSERT_EQ(drawn.size(), 12u);
    const int32_t keyDrawn[12] = {0, 2, 4, 5, 7, 9, 11, 1, 3, 6, 8, 10};
    const float blackBottom = drawn[7].bottom;
    for (size_t k = 0; k < 12; ++k) {
        const gmpi::Rect& r = drawn[k];
        const bool white = k < 7;
        // White keys show below the black ones; black keys from the top.
        const float top = white ? blackBottom : std::max(r.top, 0.0f);
        const float middle = (r.left + r.right) * 0.5f;
        for (const gmpi::Point p : {gmpi::Point{r.left + 1, top + 1}, gmpi::Point{middle, (top + r.bottom) * 0.5f},
                                    gmpi::Point{r.right - 1, r.bottom - 1}}) {
            SCOPED_TRACE("key " + std::to_string(keyDrawn[k]) + " at " + std::to_string(p.x) + ", " +
                         std::to_string(p.y));
            keys.guiHost.clear();
            ASSERT_EQ(keys.down(0x10, p.x, p.y), 1);
            keys.up(0x10, p.x, p.y);
            const auto& calls = keys.guiHost.calls();
            const auto message = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
                return c.kind == kvx_test::GuiHostCall::PROCESSOR_MESSAGE;
            });
            ASSERT_NE(message, calls.end());
            EXPECT_EQ(message->asInt(), keyDrawn[k] + 12 * 3) << "the note of the key pressed, octave 3";
        }
    }
}

}  // namespace
