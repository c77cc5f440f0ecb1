// The live window on an X server of the test's own, played with real X events (XTest):
// what a user does reaches the GUIs as the same steps `kvxhost run` plays, what the window
// shows is what run's snapshot draws, and menus open and close as a user expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "Canvas.h"
#include "LiveSession.h"

namespace {

using kvx_test::LiveSession;
using kvx_test::ScratchFolder;
using kvx_test::XServer;
using kvx_test::XUser;
using nlohmann::json;

// A 100 by 60 panel with one Glimmox control in the 40-pixel square at (10, 10), drawn from
// knob.png among the skins. A 60-second duration keeps the session from running out while a test
// plays.
json knobPatch() {
    return {{"duration", 60},
            {"panel", {{"size", {100, 60}}, {"background", "#30343a"}, {"skins", KVX_SKINS}}},
            {"modules", {{"knob", {{"library", "Glimmox"}, {"rect", {10, 10, 40, 40}}}}}},
            {"inputs", {{"knob.Image", "knob.png"}}}};
}

// A Tarnwell control whose Choice is wired to an int parameter starting at 0. Its item list gives
// a menu of Off, Low and High, and the log shows the chosen index under tw.gui.Choice.
json tarnwellPatch() {
    return {{"duration", 60},
            {"panel", {{"size", {160, 60}}}},
            {"modules", {{"tw", {{"library", "Tarnwell"}, {"rect", {10, 10, 120, 30}}}}}},
            {"parameters", {{"choice", {{"datatype", "int"}, {"default", 0}}}}},
            {"connections", json::array({json::array({"tw.Choice", "choice"})})},
            {"inputs",
             {{"tw.Item List", "Off,Low,High"},
              {"tw.Top Colour", "6A7484"},
              {"tw.Text Colour", "FFFFFF"},
              {"tw.Font Face", "Arial"},
              {"tw.Font Size", 14}}}};
}

// `kvxhost run` of the patch with the steps the live window played, and a snapshot after.
kvx_test::Finished runOffline(const ScratchFolder& scratch, json patch, const json& timeline,
                              const std::string& snapshot) {
    json steps = timeline;
    // timelineOf puts steps 10 ms apart, so the snapshot comes 10 ms after the last one, or at
    // 0.01 s with no steps. For example, steps at 0.01, 0.02 and 0.03 put the snapshot at 0.04 and
    // end the run at 0.06.
    const double end = steps.empty() ? 0.01 : steps.back()["at"].get<double>() + 0.01;
    if (!snapshot.empty()) steps.push_back({{"at", end}, {"snapshot", snapshot}});
    patch["timeline"] = steps;
    // The run goes 20 ms past the last step, so the snapshot step is reached before the patch
    // ends.
    patch["duration"] = end + 0.02;
    patch["libraryPath"] = KVX_DIR;
    // The log is written inside the output folder, which is why it is read back as
    // offline/offline.jsonl.
    patch["outputs"] = {{"log", "offline.jsonl"}};
    return kvx_test::runProgram(
        {KVXHOST, "run", scratch.write("offline.json", patch.dump()), "-o", scratch.file("offline"), "--quiet"});
}

// One parsed JSON value per line of the file, in order.
std::vector<json> logOf(const std::string& file) {
    std::vector<json> lines;
    std::istringstream in(kvx_test::readFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Each test gets its own X server, a user driving it through XTest, and a scratch folder. The
// declaration order matters: user_ is built from server_'s display, so server_ must come first.
class LiveWindowTest : public ::testing::Test {
protected:
    XServer server_;
    XUser user_{server_.display()};
    ScratchFolder scratch_;
};

// A panel far wider than the screen (at scale 2, as wide as the largest canvas) is no reason to
// refuse a patch: the window fits the screen, shows the panel smaller, and a press on a
// control reaches it at its place on the panel.
TEST_F(LiveWindowTest, APanelLargerThanTheScreenIsShownSmallerAndStillPlayed) {
    json patch = knobPatch();
    // The knob sits near the right end of an 8000-wide panel. At scale 2, the panel would be 16000
    // pixels wide.
    patch["panel"]["size"] = {8000, 300};
    patch["modules"]["knob"]["rect"] = {7800, 100, 100, 100};
    kvxhost::live::LiveWindowSettings settings;
    settings.scale = 2;
    LiveSession session(scratch_, patch, settings);
    const auto place = session.window().screenPlace();
    const auto screen = session.window().screen();
    EXPECT_LE(place.width, screen.width);
    EXPECT_LE(place.height, screen.height);
    // The live window picks a smaller scale than asked. The window's width is the panel's width
    // times that scale, within a pixel.
    const double scale = session.live().scale();
    EXPECT_NEAR(place.width, 8000 * scale, 1.0);
    // The knob's centre (7850, 150) in panel units, turned into screen pixels by the chosen scale.
    user_.moveTo(place.x + static_cast<int>(7850 * scale), place.y + static_cast<int>(150 * scale));
    user_.press(1);
    user_.release(1);
    session.pump();
    const auto& steps = session.steps();
    const auto down = std::find_if(steps.begin(), steps.end(), [](const kvxhost::engine::GuiStep& step) {
        return step.kind == kvxhost::engine::GuiStep::Kind::pointerDown;
    });
    ASSERT_NE(down, steps.end());
    // The press comes back to the panel in panel units. One screen pixel spans 1/scale units, so
    // the tolerance is that plus one for rounding.
    EXPECT_NEAR(down->point.x, 7850, 1 / scale + 1);
    EXPECT_NEAR(down->point.y, 150, 1 / scale + 1);
}

// Another program destroying the window closes it as the user would: the session ends, and
// the window draws into nothing.
TEST_F(LiveWindowTest, AWindowDestroyedByAnotherProgramIsClosed) {
    LiveSession session(scratch_, knobPatch());
    // std::as_const makes the call on a const LiveWindow.
    EXPECT_FALSE(std::as_const(session.live()).closeRequested());
    user_.destroy(session.window().nativeId());
    session.pump();
    EXPECT_TRUE(std::as_const(session.live()).closeRequested());
    // The title is set after the native window is gone, and it must neither throw nor crash.
    session.window().setTitle("after");  // nothing to draw into: no harm
}

TEST_F(LiveWindowTest, DraggingAKnobSetsItsValueAsRunDoesAndShowsWhatRunDraws) {
    LiveSession session(scratch_, knobPatch());
    const auto place = session.window().screenPlace();
    // Over the knob, press, drag up 24 pixels in three moves, release.
    user_.moveTo(place.x + 30, place.y + 34);
    session.pump();
    user_.press(1);
    session.pump();
    for (int y : {30, 22, 10}) {
        user_.moveTo(place.x + 30, place.y + y);
        session.pump();
    }
    user_.release(1);
    // A longer pump lets the last value pass through the engine and the last frame be drawn before
    // the screenshot.
    session.pump(std::chrono::milliseconds(100));
    // Only the knob was drawn again, each time.
    EXPECT_EQ(session.live().lastDrawn().size(), 1u);
    for (const auto& area : session.live().lastDrawn()) {
        EXPECT_EQ(area.x, 10);
        EXPECT_EQ(area.y, 10);
        EXPECT_EQ(area.width, 40);
        EXPECT_EQ(area.height, 40);
    }
    // The screenshot and the steps are taken before close(), which destroys the window and the
    // engine.
    const auto shot = user_.screenshot(session.window().nativeId());
    const auto steps = session.steps();
    const auto live = session.close();

    const auto liveValues = kvx_test::sent(live, "knob.gui.Value");
    ASSERT_FALSE(liveValues.empty()) << "the drag changed nothing";
    // Each pixel dragged up adds 0.005, so 24 pixels give 0.12.
    EXPECT_NEAR(liveValues.back().get<double>(), 24 * 0.005, 1e-6);

    // The steps played offline, with a snapshot named after.png at the end, must send the same
    // values in the same order.
    const auto run = runOffline(scratch_, knobPatch(), kvx_test::timelineOf(steps), "after.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto offline = logOf(scratch_.file("offline/offline.jsonl"));
    EXPECT_EQ(kvx_test::sent(offline, "knob.gui.Value"), liveValues);

    kvxhost::graphics::writePng(shot, scratch_.file("live.png"));
    // kvxhost diff compares the live screenshot with run's snapshot. A channel may differ by at
    // most 2, and no pixel may change beyond that.
    const auto diff =
        kvx_test::runProgram({KVXHOST, "diff", scratch_.file("live.png"), scratch_.file("offline/after.png"),
                              "--max-channel-difference", "2", "--max-changed-pixels", "0"});
    EXPECT_EQ(diff.status, 0) << "the window shows another picture than run's snapshot:\n" << diff.out << diff.err;
}

TEST_F(LiveWindowTest, AnExposeShowsTheLastFrameAgainWithoutRenderingAControl) {
    LiveSession session(scratch_, knobPatch());
    const auto place = session.window().screenPlace();
    const auto before = user_.screenshot(session.window().nativeId());
    // framesDrawn counts rendered frames. Covering and then uncovering part of the window must
    // leave it unchanged, while the uncovered pixels come back equal to before.
    const int64_t frames = session.live().framesDrawn();
    user_.cover(place.x + 5, place.y + 5, 60, 40);  // over the knob and the background
    session.pump();
    EXPECT_EQ(session.live().framesDrawn(), frames);
    const auto after = user_.screenshot(session.window().nativeId());
    EXPECT_TRUE(after.rgba == before.rgba) << "the uncovered part was not shown again";
}

TEST_F(LiveWindowTest, MovesCoalesceIntoAtMostOneFrameADisplayFrame) {
    LiveSession session(scratch_, knobPatch());
    const auto place = session.window().screenPlace();
    // The drag starts at y 40 inside the knob. Then 39 moves go up one pixel each, with only 1 ms
    // of pumping between them, so moves arrive faster than frames.
    user_.moveTo(place.x + 30, place.y + 40);
    session.pump();
    user_.press(1);
    session.pump();
    const int64_t frames = session.live().framesDrawn();
    const auto start = std::chrono::steady_clock::now();
    for (int y = 39; y > 0; --y) {  // 39 moves, each turning the knob, as fast as they come
        user_.moveTo(place.x + 30, place.y + y);
        session.pump(std::chrono::milliseconds(1));
    }
    session.pump(std::chrono::milliseconds(20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t drawn = session.live().framesDrawn() - frames;
    EXPECT_GE(drawn, 1);
    // The bound is one frame per sixtieth of a second, plus one. For example, 0.08 s gives 4.8,
    // truncated to 4, plus 1: at most 5 frames.
    EXPECT_LE(drawn, static_cast<int64_t>(seconds * 60) + 1) << "in " << seconds << " s";
    // The release ends the drag before the session closes.
    user_.release(1);
    session.pump();
}

TEST_F(LiveWindowTest, TarnwellsMenuOpensAtThePointerAndAClickOnAnEntryChoosesIt) {
    LiveSession session(scratch_, tarnwellPatch());
    const auto place = session.window().screenPlace();
    const auto clickAt = [&](int32_t x, int32_t y) {
        user_.moveTo(x, y);
        session.pump();
        user_.press(1);
        session.pump();
        user_.release(1);
        session.pump();
    };
    // The click at (70, 25) lands inside tw's rect, which spans x 10 to 130 and y 10 to 40.
    clickAt(place.x + 70, place.y + 25);
    auto menus = session.live().menuPlaces();
    ASSERT_EQ(menus.size(), 1u) << "no menu opened";
    // The menu's corner comes one pixel right of and below the pointer.
    EXPECT_EQ(menus[0].x, place.x + 71);
    EXPECT_EQ(menus[0].y, place.y + 26);
    EXPECT_EQ(user_.popupsShown(), 1);

    // The third entry, "High": rows of 20 units under a border of 1.
    clickAt(menus[0].x + 30, menus[0].y + 1 + 2 * 20 + 10);
    EXPECT_TRUE(session.live().menuPlaces().empty());
    EXPECT_EQ(user_.popupsShown(), 0);
    const auto log = session.close();
    const auto choices = kvx_test::sent(log, "tw.gui.Choice");
    ASSERT_FALSE(choices.empty());
    // Choice is the entry's index, and High is index 2.
    EXPECT_EQ(choices.back(), 2);
    bool chosen = false;
    for (const auto& line : log)
        chosen = chosen || (line.value("event", "") == "menu" && line.value("text", "") == "High");
    EXPECT_TRUE(chosen) << "the log has no choice of High";
}

TEST_F(LiveWindowTest, EscapeAClickOutsideAndLosingTheFocusCancelTheMenu) {
    LiveSession session(scratch_, tarnwellPatch());
    const auto place = session.window().screenPlace();
    // The focus lets Escape's key events reach the window, and gives focusElsewhere a focus to
    // take away.
    user_.focus(session.window().nativeId());
    const auto openMenu = [&] {
        user_.moveTo(place.x + 70, place.y + 25);
        session.pump();
        user_.press(1);
        user_.release(1);
        session.pump();
        ASSERT_EQ(session.live().menuPlaces().size(), 1u) << "no menu opened";
    };
    openMenu();
    user_.key("Escape", true);
    user_.key("Escape", false);
    session.pump();
    EXPECT_TRUE(session.live().menuPlaces().empty()) << "Escape left the menu open";

    openMenu();
    user_.moveTo(900, 700);  // nowhere near our windows
    user_.press(1);
    user_.release(1);
    session.pump();
    EXPECT_TRUE(session.live().menuPlaces().empty()) << "a click outside left the menu open";

    openMenu();
    // The point (150, 55) is on the 160 by 60 panel but outside tw's rect.
    user_.moveTo(place.x + 150, place.y + 55);  // the panel, beside the control
    user_.press(1);
    user_.release(1);
    session.pump();
    EXPECT_TRUE(session.live().menuPlaces().empty()) << "a click on the panel left the menu open";
    EXPECT_EQ(user_.popupsShown(), 0);

    openMenu();
    user_.focusElsewhere();
    session.pump();
    EXPECT_TRUE(session.live().menuPlaces().empty()) << "losing the focus left the menu open";

    const auto log = session.close();
    int cancelled = 0;
    // Each of the four ways to close the menu must log exactly one cancelled menu event.
    for (const auto& line : log) cancelled += line.value("event", "") == "menu" && line.value("cancelled", false);
    EXPECT_EQ(cancelled, 4);
    // Nothing was chosen: the choice only went out at the start.
    for (const auto& value : kvx_test::sent(log, "tw.gui.Choice")) EXPECT_EQ(value, 0);
}

TEST_F(LiveWindowTest, ATooltipShowsAfterThePointerRestsAndGoesWhenItMoves) {
    json patch = knobPatch();
    patch["inputs"]["knob.Hint"] = "Gain";
    kvxhost::live::LiveWindowSettings settings;
    // The shortened delay keeps the waits below short. At 50 ms the tooltip must not show yet;
    // after 150 ms more it must.
    settings.toolTipDelay = std::chrono::milliseconds(100);
    LiveSession session(scratch_, patch, settings);
    const auto place = session.window().screenPlace();
    user_.moveTo(place.x + 30, place.y + 30);
    session.pump(std::chrono::milliseconds(50));
    EXPECT_FALSE(session.live().toolTipShown()) << "the tooltip came before the pause";
    session.pump(std::chrono::milliseconds(150));
    EXPECT_TRUE(session.live().toolTipShown());
    EXPECT_EQ(user_.popupsShown(), 1);
    // A two-pixel move, still over the knob, is enough to hide the tooltip.
    user_.moveTo(place.x + 32, place.y + 30);
    session.pump(std::chrono::milliseconds(30));
    EXPECT_FALSE(session.live().toolTipShown());
    EXPECT_EQ(user_.popupsShown(), 0);
    // Off the controls there is nothing to tell.
    user_.moveTo(place.x + 80, place.y + 55);
    session.pump(std::chrono::milliseconds(200));
    EXPECT_FALSE(session.live().toolTipShown());
}

TEST_F(LiveWindowTest, WithoutAPanelTheWindowIsTheGenericViewAndTheKeysPlayNotes) {
    // Three sinks record what leaves the window: MIDI bytes, edits of the view's rows, and steps
    // meant for a panel.
    struct Notes final : kvxhost::live::MidiSink {
        void midi(const uint8_t* bytes, int32_t size) override { sent.emplace_back(bytes, bytes + size); }
        std::vector<std::vector<uint8_t>> sent;
    } notes;
    struct Edits final : kvxhost::live::ViewListener {
        void edited(size_t row, double number, const std::string&) override { made.emplace_back(row, number); }
        std::vector<std::pair<size_t, double>> made;
    } edits;
    struct Steps final : kvxhost::live::PanelInput {
        void play(const kvxhost::engine::GuiStep&) override { ++played; }
        int played = 0;
    } steps;
    kvxhost::live::X11Window window;
    kvxhost::live::GenericView view(edits);
    kvxhost::live::ViewRow gate, gain;
    gate.label = "Gate";
    gate.datatype = gmpi::DATATYPE_BOOL;
    gain.label = "Gain";
    view.setRows({gate, gain});
    kvxhost::live::TypingKeyboard keyboard(notes);
    // With no panel and a zero size, the window shows the generic view set next, and the typing
    // keyboard takes the keys.
    kvxhost::live::LiveWindow live(window, nullptr, {0, 0}, steps);
    live.setGenericView(&view);
    live.setTypingKeyboard(&keyboard);
    live.open();
    const auto pump = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
        while (std::chrono::steady_clock::now() < until) {
            live.wait(-1, std::chrono::milliseconds(2));
            live.turn();
        }
    };
    user_.focus(window.nativeId());
    const auto place = window.screenPlace();
    EXPECT_EQ(place.width, 280);
    EXPECT_EQ(place.height, 48);
    const gmpi::Rect box = view.controlRect(0), slider = view.controlRect(1);
    // The window is 48 high for two rows, so y 12 is the middle of the Gate row and y 36 the
    // middle of the Gain row. The point 5 pixels into the control hits Gate's check box, giving
    // edit {0, 1.0}.
    user_.moveTo(place.x + static_cast<int>(box.left) + 5, place.y + 12);
    user_.press(1);
    user_.release(1);
    pump();
    user_.moveTo(place.x + static_cast<int>(slider.left), place.y + 36);
    user_.press(1);
    pump();
    // The slider keeps the pointer while the button is held, so a drag past the window's edge sets
    // Gain to its top, 1.0.
    user_.moveTo(place.x + 400, place.y + 36);  // beyond the window's edge: still the slider's
    pump();
    user_.release(1);
    // With the window focused, pressing and releasing "a" sends note 60 on with velocity 100, then
    // note 60 off.
    user_.key("a", true);
    user_.key("a", false);
    pump();
    EXPECT_EQ(edits.made, (std::vector<std::pair<size_t, double>>{{0, 1.0}, {1, 1.0}}));
    EXPECT_EQ(notes.sent, (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 0}}));
    // Without a panel, no pointer or key step goes to the panel input.
    EXPECT_EQ(steps.played, 0);
    // The view draws the values it was given.
    const auto shot = user_.screenshot(window.nativeId());
    // This is an offset into the RGBA screenshot: row 36 of a 280-wide image, at column
    // slider.right - 60, with 4 bytes per pixel.
    const size_t slidersEnd = (36 * 280 + static_cast<size_t>(slider.right) - 60) * 4;
    EXPECT_EQ(shot.rgba[slidersEnd + 0], 0x5a);  // filled to its end
}

TEST(LiveWindowDisplay, ADisplayThatGoesAwaySaysSoAndEndsNothingElse) {
    ScratchFolder scratch;
    // The server is held in a unique_ptr so it can be destroyed while the session still has its
    // connection.
    auto server = std::make_unique<XServer>();
    const std::string display = server->display();
    {
        LiveSession session(scratch, knobPatch());
        server.reset();
        ::setenv("DISPLAY", display.c_str(), 1);
        // The lost display is reported during the pump, in a message naming it.
        const std::string message = kvx_test::messageOf([&] { session.pump(std::chrono::milliseconds(200)); });
        EXPECT_NE(message.find("the X display went away"), std::string::npos) << message;
        // From then on, each turn throws WindowLostError.
        EXPECT_THROW(session.live().turn(), kvxhost::live::WindowLostError);
    }  // and the session ends without touching the dead connection
    ::unsetenv("DISPLAY");
}

TEST(LiveWindowDisplay, WithoutADisplayTheErrorNamesDisplayAndXvfbRun) {
    const char* before = std::getenv("DISPLAY");
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string saved = before != nullptr ? before : "";
    struct Case {
        const char* display;  // null: unset
        const char* says;
    };
    // DISPLAY unset and DISPLAY empty both get the same message, while a display that cannot be
    // opened is named in quotes.
    for (const Case& c : {Case{nullptr, "DISPLAY is not set"}, Case{"", "DISPLAY is not set"},
                          Case{":4093", "cannot open the X display \":4093\""}}) {
        SCOPED_TRACE(c.display != nullptr ? c.display : "(unset)");
        if (c.display == nullptr) {
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("DISPLAY", c.display, 1);
        }
        // Building an X11Window is what tries the display. Whatever the cause, the message must
        // also point to xvfb-run.
        const std::string message = kvx_test::messageOf([] { kvxhost::live::X11Window window; });
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find("xvfb-run"), std::string::npos) << message;
        EXPECT_THROW(kvxhost::live::X11Window(), kvxhost::live::NoDisplayError);
    }
    if (before != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
