// The panel in a run: what a patch may say about it and its GUI steps is checked when the
// patch loads; what cannot be known before the run (no menu open, nothing under the
// pointer) is a warning; a control whose render fails fails the run, which then writes
// no picture (nor anything else).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RunHarness.h"

namespace {

using kvx_test::ScratchFolder;

// A patch with a 100 x 60 panel: a Glimmox knob at the left and what the case adds.
std::string panelPatch(const std::string& modules, const std::string& timeline, const std::string& panel = "") {
    return R"({"duration": 0.1,
      "libraryPath": ")" +
           std::string(FIXTURE_KVX_DIR) + R"(",
      "panel": {"size": [100, 60])" +
           panel + R"(},
      "modules": {"knob": {"library": "Glimmox", "rect": [0, 0, 40, 40]})" +
           modules + R"(},
      "timeline": [)" +
           timeline + R"(],
      "outputs": {"log": "log.jsonl"}})";
}

struct PanelError {
    const char* name;
    std::string patch;
    std::vector<const char*> says;  // each must appear in the message
};

class PanelErrors : public ::testing::TestWithParam<PanelError> {};

TEST_P(PanelErrors, AreRefusedBeforeTheRunWithThePlaceInThePatch) {
    const PanelError& c = GetParam();
    ScratchFolder folder;
    folder.write("patch.json", c.patch);
    const auto run = kvx_test::runProgram({KVXHOST, "run", folder.file("patch.json"), "-o", folder.file("out")});
    // A patch that is not JSON cannot be read at all, like a usage error; the others are refused.
    const bool notJson = std::any_of(c.says.begin(), c.says.end(),
                                     [](const char* text) { return std::string(text) == "not valid JSON"; });
    EXPECT_EQ(run.status, notJson ? 2 : 1) << run.err;
    EXPECT_NE(run.err.find(folder.file("patch.json")), std::string::npos) << run.err;
    for (const char* text : c.says)
        EXPECT_NE(run.err.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.err;
    const auto out = std::filesystem::path(folder.file("out"));
    EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out)) << "the failed run wrote files";
}

const std::string down = R"({"at": 0, "pointer": "down", "point": )";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Run, PanelErrors,
    ::testing::Values(
        PanelError{"RectOutsideThePanel", panelPatch(R"(, "b": {"library": "Glimmox", "rect": [80, 0, 40, 40]})", ""),
                   {"modules.b.rect", "lies outside the panel (0, 0, 100, 60)"}},
        PanelError{"RectOfNoSize", panelPatch(R"(, "b": {"library": "Glimmox", "rect": [50, 0, 0, 40]})", ""),
                   {"modules.b.rect", "a width and a height above 0"}},
        PanelError{"RectOfNegativeSize", panelPatch(R"(, "b": {"library": "Glimmox", "rect": [50, 50, 10, -5]})", ""),
                   {"modules.b.rect", "a width and a height above 0"}},
        PanelError{"RectWithoutAPanel",
                   R"({"duration": 0.1, "modules": {"k": {"library": "Glimmox", "rect": [0, 0, 10, 10]}}})",
                   {"modules.k.rect", "the patch has no \"panel\""}},
        PanelError{"RectOfAProcessor", panelPatch(R"(, "t": {"library": "Tickwen", "rect": [50, 0, 10, 10]})", ""),
                   {"modules.t.rect", "only a drawn GUI (kind 2)"}},
        PanelError{"RectOfAGuiThatDoesNotDraw",
                   panelPatch(R"(, "h": {"library": "GUI_Hushkin8", "rect": [50, 0, 10, 10]})", ""),
                   {"modules.h", "the GUI does not draw"}},
        PanelError{"PointOutsideThePanel", panelPatch("", down + "[101, 10]}"),
                   {"timeline[0].point", "expected a point on the panel (0 to 100, 0 to 60)"}},
        PanelError{"PointBelowZero", panelPatch("", down + "[10, -0.5]}"), {"timeline[0].point"}},
        PanelError{"PointTooLargeForANumber", panelPatch("", down + "[1e999, 10]}"), {"not valid JSON"}},
        PanelError{"PointNotANumber", panelPatch("", down + "[null, 10]}"),
                   {"timeline[0].point[0]", "a number of panel units"}},
        PanelError{"PointerWithoutAPoint", panelPatch("", R"({"at": 0, "pointer": "up"})"),
                   {"timeline[0]", "missing \"point\""}},
        PanelError{"UnknownPointerKind", panelPatch("", R"({"at": 0, "pointer": "drag", "point": [1, 1]})"),
                   {"timeline[0].pointer", "\"down\", \"move\" or \"up\""}},
        PanelError{"UnknownStepKey", panelPatch("", R"({"at": 0, "wheel": 120, "point": [1, 1], "button": 2})"),
                   {"timeline[0].button", "unknown key"}},
        PanelError{"TwoStepsInOne", panelPatch("", R"({"at": 0, "menu": 0, "snapshot": "a.png"})"),
                   {"timeline[0]", "one step at a time"}},
        PanelError{"MenuItemNotAPlace", panelPatch("", R"({"at": 0, "menu": "first"})"),
                   {"timeline[0].menu", "or \"cancel\""}},
        PanelError{"StepAfterTheEnd", panelPatch("", R"({"at": 5, "menu": "cancel"})"),
                   {"timeline[0]", "after the end of the run"}},
        PanelError{"StepWithoutAPanel",
                   R"({"duration": 0.1, "modules": {"t": {"library": "Tickwen"}},
                       "timeline": [{"at": 0, "snapshot": "a.png"}]})",
                   {"timeline[0].snapshot", "the patch has no \"panel\""}},
        PanelError{"SnapshotOfAnEmptyPanel",
                   R"({"duration": 0.1, "panel": {"size": [10, 10]}, "modules": {"t": {"library": "Tickwen"}},
                       "timeline": [{"at": 0, "snapshot": "a.png"}]})",
                   {"timeline[0].snapshot", "holds no drawn GUI"}},
        PanelError{"SnapshotNotAPng", panelPatch("", R"({"at": 0, "snapshot": "a.jpg"})"),
                   {"timeline[0].snapshot", "ending in .png"}},
        PanelError{"SnapshotOutsideTheFolder", panelPatch("", R"({"at": 0, "snapshot": "../a.png"})"),
                   {"timeline[0].snapshot", "inside the output folder"}},
        PanelError{"SnapshotNamedTwice",
                   panelPatch("", R"({"at": 0, "snapshot": "a.png"}, {"at": 0.05, "snapshot": "a.png"})"),
                   {"timeline[1].snapshot", "names a.png twice"}},
        PanelError{"SnapshotOfAControlOffThePanel",
                   panelPatch(R"(, "t": {"library": "Tickwen"})", R"({"at": 0, "snapshot": "a.png", "control": "t"})"),
                   {"timeline[0].control", "\"t\" is no drawn GUI on the panel"}},
        PanelError{"SnapshotOfAControlSmallerThanAPixel",
                   panelPatch(R"(, "dot": {"library": "Glimmox", "rect": [50, 0, 0.5, 10]})",
                              R"({"at": 0, "snapshot": "a.png", "control": "dot"})"),
                   {"timeline[0].control", "\"dot\" is 0.5 x 10 pixels", "smaller than a pixel"}},
        PanelError{"SnapshotOfAControlWhoseWidthIsLostToRounding",
                   panelPatch(R"(, "dot": {"library": "Glimmox", "rect": [50, 0, 1e-6, 10]})",
                              R"({"at": 0, "snapshot": "a.png", "control": "dot"})"),
                   {"timeline[0].control", "\"dot\" is 0 x 10 pixels"}},
        PanelError{"ScaleThree", panelPatch("", "", R"(, "scale": 3)"), {"panel.scale", "1 or 2"}},
        PanelError{"NoSuchSkinFolder", panelPatch("", "", R"(, "skins": "nowhere")"),
                   {"panel.skins", "no folder at"}},
        PanelError{"BackgroundNotAColour", panelPatch("", "", R"(, "background": "grey")"),
                   {"panel.background", "#rrggbb"}},
        PanelError{"PanelTooLarge",
                   R"({"duration": 0.1, "panel": {"size": [9000, 10]}, "modules": {"t": {"library": "Tickwen"}}})",
                   {"panel.size", "from 1 to 8192 units"}}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

// A control too thin for a pixel of its own at 1x is one at 2x: its snapshot alone is
// taken, its picture as many whole pixels as cover it (0.6 units at 2x: 1.2 pixels, 2 rows).
TEST(Panel, ASnapshotOfAControlIsMeasuredAtThePanelsScale) {
    ScratchFolder scratch;
    scratch.write("patch.json",
                  panelPatch(R"(, "thin": {"library": "Glimmox", "rect": [50, 0, 10, 0.6]})",
                             R"({"at": 0, "snapshot": "thin.png", "control": "thin"})", R"(, "scale": 2)"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::vector<std::string> sizes;
    for (const auto& line : r.log("log.jsonl"))
        if (line["event"] == "snapshot")
            sizes.push_back(line["control"].get<std::string>() + " " + line["size"].dump());
    EXPECT_EQ(sizes, (std::vector<std::string>{"thin.gui [20,2]"}));
}

// Steps that find nothing to act on change nothing and say so, in the log and on the
// error stream; the run goes on. Steps act at the first block start at or after their
// time (blocks of 64: 480 is acted on at 512).
TEST(Panel, StepsWithNothingToActOnAreWarnings) {
    ScratchFolder scratch;
    scratch.write("patch.json", panelPatch("", R"({"at": 0.01, "menu": 0},
        {"at": 0.02, "contextMenu": [90, 50], "choose": 0},
        {"at": 0.03, "pointer": "down", "point": [90, 50]})"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("warning: timeline[0]: no popup menu is open; the step did nothing"), std::string::npos)
        << r.run.err;
    EXPECT_NE(r.run.err.find("warning: timeline[1]: no control under [90,50] for a context menu"), std::string::npos)
        << r.run.err;
    std::vector<std::string> events;
    for (const auto& line : r.log("log.jsonl"))
        if (line["event"] == "warning" || line["event"] == "pointer") events.push_back(line.dump());
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            R"({"event":"warning","sample":512,"text":"timeline[0]: no popup menu is open; the step did nothing"})",
            R"({"event":"warning","sample":960,"text":"timeline[1]: no control under [90,50] for a context menu"})",
            R"({"event":"pointer","flags":16,"gui":null,"kind":"down","point":[90,50],"sample":1472})"}));
}

// A control that answers a failure from render leaves the panel's picture wrong: the run
// fails with the control's name and writes nothing at all.
TEST(Panel, AControlThatFailsToRenderFailsTheRun) {
    ScratchFolder scratch;
    scratch.write("patch.json", panelPatch(R"(, "bad": {"library": "HostFixture", "id": "FailsToRender",
                                                          "rect": [50, 0, 40, 40]})",
                                           R"({"at": 0.01, "snapshot": "fine.png"},
                                              {"at": 0.02, "pin": "bad.Fail", "value": true},
                                              {"at": 0.05, "snapshot": "wrong.png"})"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("timeline[2]: snapshot wrong.png: bad.gui failed to render (it answered -1); no PNG is "
                             "written"),
              std::string::npos)
        << r.run.err;
    EXPECT_EQ(ScratchFolder::entriesOf(r.folder), std::vector<std::string>{});
}

// Skins come from the panel's folders only: a Glimmox image that is not there leaves the
// control without a picture, and the drawing services' message is in the log.
TEST(Panel, SkinsComeFromThePanelsFoldersAndMissingOnesAreLogged) {
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.file("skins"));
    std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/skins/knob.png", scratch.file("skins/knob.png"));
    std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/skins/knob.txt", scratch.file("skins/knob.txt"));
    scratch.write("patch.json", panelPatch(R"(, "lost": {"library": "Glimmox", "rect": [50, 0, 40, 40]})",
                                           R"({"at": 0, "pin": "knob.Image", "value": "knob.png"},
                                              {"at": 0, "pin": "lost.Image", "value": "../outside.png"},
                                              {"at": 0.01, "snapshot": "p.png"})",
                                           R"(, "skins": "skins")"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "knob.gui.Frame Count"), std::vector<std::string>{"0=16"});
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "lost.gui.Frame Count"), std::vector<std::string>{});
    bool refused = false;
    for (const auto& line : r.log("log.jsonl"))
        refused = refused || (line["event"] == "graphics" &&
                              line["text"].get<std::string>().find("../outside.png") != std::string::npos);
    EXPECT_TRUE(refused);
}

size_t occurrences(const std::string& text, const std::string& words) {
    size_t n = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
    return n;
}

// What the drawing services could not do for a control is a warning naming the control,
// the image or font, and why: each once, though the control meets it at every render.
// With --fail-on-warning such a run fails and writes nothing.
TEST(Panel, GraphicsProblemsAreWarningsNamingTheControlOnceEach) {
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.file("skins"));
    const std::string knob = kvx_test::readFile(std::string(EXAMPLES_DIR) + "/skins/knob.png");
    scratch.write("skins/cut.png", knob.substr(0, knob.size() / 3));
    scratch.write("patch.json", panelPatch(R"(, "cut": {"library": "Glimmox", "rect": [40, 0, 20, 20]},
                                 "bad": {"library": "Glimmox", "rect": [60, 0, 20, 20]},
                                 "tarn": {"library": "Tarnwell", "rect": [0, 40, 100, 20]})",
                                           R"({"at": 0, "pin": "knob.Image", "value": "nowhere.png"},
                                {"at": 0, "pin": "cut.Image", "value": "cut.png"},
                                {"at": 0, "pin": "bad.Image", "value": "../outside.png"},
                                {"at": 0, "pin": "tarn.Font Face", "value": "Arial"},
                                {"at": 0, "pin": "tarn.Item List", "value": "A,B"},
                                {"at": 0.01, "snapshot": "a.png"}, {"at": 0.05, "snapshot": "b.png"})",
                                           R"(, "skins": "skins")"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    for (const std::string& warning :
         {std::string("warning: knob.gui: skin image \"nowhere.png\" is in none of the skin folders"),
          "warning: cut.gui: no image: " + scratch.file("skins/cut.png") + ": a truncated PNG image",
          std::string("warning: bad.gui: skin name \"../outside.png\" refused"),
          std::string("warning: tarn.gui: font \"Arial\" of size 0 refused")})
        EXPECT_EQ(occurrences(r.run.err, warning), 1u) << warning << "\n" << r.run.err;
    size_t fonts = 0;
    for (const auto& line : r.log("log.jsonl"))
        if (line["event"] == "graphics" && line.value("gui", "") == "tarn.gui" &&
            line["text"].get<std::string>().find("font") == 0)
            ++fonts;
    EXPECT_EQ(fonts, 2u) << "the log keeps every render's message";

    const auto failed = kvx_test::runProgram(
        {KVXHOST, "run", scratch.file("patch.json"), "-o", scratch.file("strict"), "--fail-on-warning"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("5 warning(s) and --fail-on-warning: the run failed, nothing was written"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(ScratchFolder::entriesOf(scratch.file("strict")), std::vector<std::string>{});

    // A panel with no skin folder finds no image, and says so.
    scratch.write("bare.json", panelPatch("", R"({"at": 0, "pin": "knob.Image", "value": "knob.png"})"));
    const auto bare = kvx_test::renderIn(scratch, scratch.file("bare.json"), {"--fail-on-warning"});
    EXPECT_EQ(bare.run.status, 1);
    EXPECT_NE(bare.run.err.find("warning: knob.gui: skin image \"knob.png\" not looked for: there is no skin folder"),
              std::string::npos)
        << bare.run.err;
}

// Menus as a user meets them: a press while a popup menu is open closes it unchosen and
// reaches no control (nor do the moves and release of that press), so a later menu step
// has nothing to answer; the open menu takes the wheel; a context-menu press closes it;
// a separator cannot be chosen; a menu still open at the end is a warning.
TEST(Panel, APressElsewhereClosesAnOpenMenuAndNothingAnswersItLater) {
    ScratchFolder scratch;
    const std::string clickA = R"({"sample": %, "pointer": "down", "point": [10, 50]},
                                  {"sample": %, "pointer": "up", "point": [10, 50]})";
    const auto click = [&](int at) {
        std::string steps = clickA;
        steps.replace(steps.find('%'), 1, std::to_string(at));
        steps.replace(steps.find('%'), 1, std::to_string(at + 64));
        return steps;
    };
    scratch.write("patch.json", panelPatch(R"(, "a": {"library": "Tarnwell", "rect": [0, 40, 50, 20]},
                                 "b": {"library": "Tarnwell", "rect": [50, 40, 50, 20]})",
                                           R"({"sample": 0, "pin": "a.Item List", "value": "A,----,B"},
                                {"sample": 0, "pin": "b.Item List", "value": "X,Y"},)" +
                                               click(64) + R"(, {"sample": 192, "menu": 1},
                                {"sample": 256, "pointer": "down", "point": [60, 50]},
                                {"sample": 320, "pointer": "up", "point": [60, 50]},
                                {"sample": 384, "menu": 0},)" +
                                               click(448) + R"(, {"sample": 576, "wheel": 120, "point": [60, 50]},
                                {"sample": 640, "contextMenu": [20, 20], "choose": 0},)" +
                                               click(704) + R"(, {"sample": 832, "menu": 2},)" + click(896)));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::vector<std::string> events;
    for (const auto& line : r.log("log.jsonl")) {
        const std::string event = line["event"];
        if (event == "pointer" || event == "menu" || event == "warning" || event == "wheel" ||
            (event == "gui" && (line["pin"] == "a.gui.Choice" || line["pin"] == "b.gui.Choice")))
            events.push_back(line.dump());
    }
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"down","point":[10,50],"result":0,"sample":64})",
            R"({"event":"menu","gui":"a.gui","items":["A","----","B"],"sample":128})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"up","point":[10,50],"result":0,"sample":128})",
            R"({"event":"warning","sample":192,"text":"timeline[4]: item 1 of the open menu of a.gui is a separator, which cannot be chosen; the menu stays open"})",
            R"({"cancelled":true,"event":"menu","gui":"a.gui","sample":256})",
            R"({"closedMenu":true,"event":"pointer","flags":16,"gui":null,"kind":"down","point":[60,50],"sample":256})",
            R"({"event":"pointer","flags":16,"gui":null,"kind":"up","point":[60,50],"sample":320})",
            R"({"event":"warning","sample":384,"text":"timeline[7]: no popup menu is open; the step did nothing"})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"down","point":[10,50],"result":0,"sample":448})",
            R"({"event":"menu","gui":"a.gui","items":["A","----","B"],"sample":512})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"up","point":[10,50],"result":0,"sample":512})",
            R"({"delta":120,"event":"wheel","flags":0,"gui":null,"point":[60,50],"sample":576})",
            R"({"event":"warning","sample":576,"text":"timeline[10]: the popup menu of a.gui is open and takes the wheel; no control turned"})",
            R"({"cancelled":true,"event":"menu","gui":"a.gui","sample":640})",
            R"({"event":"warning","sample":640,"text":"timeline[11]: the press closed the popup menu of a.gui; no context menu was opened"})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"down","point":[10,50],"result":0,"sample":704})",
            R"({"event":"menu","gui":"a.gui","items":["A","----","B"],"sample":768})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"up","point":[10,50],"result":0,"sample":768})",
            R"({"chosen":2,"event":"menu","gui":"a.gui","id":2,"sample":832,"text":"B"})",
            R"({"event":"gui","pin":"a.gui.Choice","sample":832,"value":2})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"down","point":[10,50],"result":0,"sample":896})",
            R"({"event":"menu","gui":"a.gui","items":["A","----","B"],"sample":960})",
            R"({"event":"pointer","flags":16,"gui":"a.gui","kind":"up","point":[10,50],"result":0,"sample":960})",
            R"({"event":"warning","sample":4800,"text":"the popup menu of a.gui [\"A\",\"----\",\"B\"] was still open at the end of the run; it is closed unchosen"})",
            R"({"cancelled":true,"event":"menu","gui":"a.gui","sample":4800})"}));
    EXPECT_NE(r.run.err.find("warning: the popup menu of a.gui"), std::string::npos) << r.run.err;
}

// A context menu's separator is no choice either: nothing reaches the control.
TEST(Panel, AContextMenuSeparatorIsNotChosen) {
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.file("skins"));
    for (const char* file : {"knob.png", "knob.txt"})
        std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/skins/" + file, scratch.file("skins/") + file);
    scratch.write("patch.json", panelPatch("", R"({"at": 0, "pin": "knob.Image", "value": "knob.png"},
                                              {"at": 0, "pin": "knob.Menu Items", "value": "Reset, ----, Learn"},
                                              {"at": 0.01, "contextMenu": [20, 20], "choose": 1},
                                              {"at": 0.02, "contextMenu": [20, 20], "choose": 2})",
                                           R"(, "skins": "skins")"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("warning: timeline[2]: item 1 of the context menu of knob.gui is a separator"),
              std::string::npos)
        << r.run.err;
    EXPECT_EQ(kvx_test::traceOf(r.log("log.jsonl"), "gui", "knob.gui.Menu Selection"),
              (std::vector<std::string>{"960=2", "960=-1"}));
}

// A control on the panel keeps its rectangle's size whatever it measures, in coordinates
// of its own; asking for a layout places it there again, which the log shows. What it
// keeps of the graphics host is reported as for any drawn GUI.
TEST(Panel, AControlIsPlacedAtItsRectangleAgainWheneverItAsks) {
    ScratchFolder scratch;
    scratch.write("patch.json", panelPatch(R"(, "probe": {"library": "HostFixture", "id": "LaysOut",
                                                            "rect": [50, 10, 40, 20]})",
                                           R"({"sample": 100, "pin": "probe.Width", "value": 70})"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const auto log = r.log("log.jsonl");
    EXPECT_EQ(kvx_test::traceOf(log, "gui", "probe.gui.Arranged"), std::vector<std::string>{"0=40"});
    std::vector<std::string> layouts;
    for (const auto& line : log)
        if (line["event"] == "layout" && line["gui"] == "probe.gui") layouts.push_back(line.dump());
    EXPECT_EQ(layouts,
              std::vector<std::string>{R"({"event":"layout","gui":"probe.gui","rect":[50,10,40,20],"sample":128})"});
    EXPECT_NE(r.run.err.find("probe.gui kept 1 reference(s) to the graphics host after it was destroyed"),
              std::string::npos)
        << r.run.err;
}

}  // namespace

namespace {

// Which control each press goes to: the topmost (latest in the file) whose rectangle
// holds the point, left and top edges included, right and bottom edges not, and whose
// hitTest takes it. Presses without the primary button capture nothing, so each one is
// routed afresh.
TEST(PanelPresses, GoToTheTopmostControlWhoseRectangleHoldsThePoint) {
    ScratchFolder scratch;
    // "low" spans 50..80 x 10..30; "high", later, covers its lower right part; "refuses"
    // (a Glimmox without an image takes no point) lies on top of its upper left corner.
    scratch.write("patch.json", panelPatch(R"(, "low": {"library": "Tarnwell", "rect": [50, 10, 30, 20]},
                                 "high": {"library": "Tarnwell", "rect": [65, 20, 30, 30]},
                                 "refuses": {"library": "Glimmox", "rect": [50, 10, 5, 5]})",
                                           R"({"at": 0, "pointer": "down", "point": [52, 12], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [79.5, 15], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [60, 29.5], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [95, 40], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [70, 50], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [60, 30], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [70, 25], "flags": 0},
                                {"at": 0, "pointer": "down", "point": [65, 20], "flags": 0})"));
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::vector<std::string> taken;
    for (const auto& line : r.log("log.jsonl"))
        if (line["event"] == "pointer") taken.push_back(line["gui"].dump());
    EXPECT_EQ(taken, (std::vector<std::string>{
                         R"("low.gui")",   // under the control that refuses it
                         R"("low.gui")",   // inside the right edge
                         R"("low.gui")",   // inside the bottom edge
                         "null",           // on high's right edge
                         "null",           // on high's bottom edge
                         "null",           // on low's bottom edge, beside high
                         R"("high.gui")",  // where the two overlap
                         R"("high.gui")",  // high's top left corner, inside low too
                     }));
}

}  // namespace
