// The four drawn libraries rendered through the host's real drawing services: made
// through each library's factory, attached to the graphics host, given skins from the
// example skin folder, placed and drawn at several sizes and scales. Every render must
// leave nothing behind, and once a GUI is gone nothing it was given may stay referenced.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Canvas.h"
#include "ContextItemSink.h"
#include "DrawnControl.h"
#include "GraphicsServices.h"
#include "GuiPinValues.h"
#include "Library.h"
#include "PopupMenu.h"
#include "SkinGuiHost.h"

namespace kvx_test {
namespace {

using namespace kvxhost::graphics;

// One library's GUI on the host's services, with skins from examples/skins.
struct Panel {
    // The member initialisers run in declaration order, not in this list's order, so log and skins
    // must stay declared above services and guiHost, which are both handed them. skins is one
    // folder list built from KVX_SKINS, and loaded opens KVX_DIR/<library>.kvx.
    explicit Panel(const std::string& library)
        : skins(std::make_shared<SkinFolders>(std::vector<std::string>{KVX_SKINS})), services(log, skins),
          guiHost(skins, log), loaded(std::string(KVX_DIR) + "/" + library + ".kvx") {
        guiHost.offerGuiHost = false;
        // Records every value the GUI sends to a pin as its pin number and a copy of its bytes.
        // The lambda captures this, so a Panel must stay where it was built. The mutex keeps sent
        // consistent with intsSent reading it.
        guiHost.pinValue = [this](kvxhost::GuiHostFace, int32_t pin, int32_t size, const void* data, int32_t) {
            const std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({pin, std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
        };
    }
    // Each call builds a new GUI from the loaded library's factory under the given id, handing it
    // guiHost's unknown interface.
    std::unique_ptr<DrawnControl> make(const char16_t* id) {
        return std::make_unique<DrawnControl>(services, *loaded.factory(), id, guiHost.unknown());
    }
    // Returns, in the order they were sent, the values sent to pin that are exactly four bytes,
    // read as an int32 in host byte order. Other pins and other sizes are skipped. For example,
    // (9, four bytes holding 2) then (9, "ab") gives {2}.
    std::vector<int32_t> intsSent(int32_t pin) {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<int32_t> values;
        for (const auto& [p, bytes] : sent) {
            if (p != pin || bytes.size() != 4) continue;
            int32_t v = 0;
            std::memcpy(&v, bytes.data(), 4);
            values.push_back(v);
        }
        return values;
    }

    // log is shared by services and guiHost, so a test reads every message either one logs from
    // here.
    std::shared_ptr<GraphicsLog> log = std::make_shared<GraphicsLog>();
    std::shared_ptr<SkinFolders> skins;
    GraphicsServices services;
    SkinGuiHost guiHost;
    kvxhost::Library loaded;
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> sent;
};

// Counts the pixels whose alpha is nonzero, which shows that a render drew anything at all.
int64_t opaquePixels(const Canvas& canvas) {
    int64_t count = 0;
    for (int32_t y = 0; y < canvas.height(); ++y)
        for (int32_t x = 0; x < canvas.width(); ++x) count += canvas.pixel(x, y).a != 0 ? 1 : 0;
    return count;
}

// One render case: name labels failures, library names the .kvx file, id goes to the factory, and
// pins are delivered in order before any rendering.
struct GuiCase {
    const char* name;
    const char* library;
    const char16_t* id;
    std::vector<Pin> pins;
};

// Other tests index this array: [1] for the Tarnwell pins and [7] for the X/Y pad pins, so
// reordering it breaks them.
const GuiCase guiCases[] = {
    {"keyboard", "Keplow", u"Keplow", {}},
    {"choice display",
     "Tarnwell",
     u"Tarnwell",
     {{2, u"FF3060A0"},
      {1, u"FF102040"},
      {4, u"FFFFFF"},
      {5, u"Arial"},
      {6, int32_t{12}},
      {14, int32_t{6}},
      {10, u"Off, L\u00F6w, High"},
      {9, int32_t{1}}}},
    {"knob", "Glimmox", u"Glimmox", {{1, u"knob.png"}, {0, 0.4f}}},
    {"fader", "Glimmox", u"Glimmox", {{1, u"fader.png"}, {0, 0.3f}}},
    {"button", "Glimmox", u"Glimmox", {{1, u"button.png"}, {0, 1.0f}}},
    {"bargraph", "Glimmox", u"Glimmox", {{1, u"bargraph.png"}, {0, 0.65f}}},
    {"missing skin", "Glimmox", u"Glimmox", {{1, u"nowhere.png"}}},
    {"X/Y pad", "Strovel", u"Strovel", {{1, u"xyknob.bmp"}, {10, 0.3f}, {11, 0.7f}}},
};

TEST(DrawnLibraries, RenderCleanlyAtEverySizeAndScaleAndLeaveNothingReferenced) {
    // A 1 x 1 rectangle, two placed at the origin and one offset from it, each rendered at scale 1
    // and 2.
    const gmpi::Rect rects[] = {{0, 0, 1, 1}, {0, 0, 40, 40}, {0, 0, 120, 60}, {10, 20, 310, 140}};
    for (const GuiCase& c : guiCases) {
        SCOPED_TRACE(c.name);
        // A fresh Panel per case keeps each case's reference counts, object totals and log
        // messages apart.
        Panel panel(c.library);
        {
            // The inner scope destroys the GUI before the checks on guiHost, the services' objects
            // and the log.
            std::unique_ptr<DrawnControl> gui = panel.make(c.id);
            for (const Pin& pin : c.pins) deliver(gui->gui(), pin);
            for (const gmpi::Rect& rect : rects) {
                for (const double scale : {1.0, 2.0}) {
                    SCOPED_TRACE(testing::Message() << rect.right - rect.left << " x " << rect.bottom - rect.top
                                                    << " at " << scale << "x");
                    RenderReport report;
                    const auto canvas = renderToCanvas(*gui, rect, scale, &report);
                    EXPECT_TRUE(report.clean())
                        << report.result << " " << (report.problems.empty() ? "" : report.problems[0]);
                    // Only rectangles at least 40 wide must show pixels; a 1 x 1 render may
                    // legitimately be empty.
                    if (rect.right - rect.left >= 40) {
                        EXPECT_GT(opaquePixels(*canvas), 0);
                    }
                }
            }
            EXPECT_EQ(gui->host().leakedRefs() > 0, true);  // the GUI holds the graphics host
            // Closing releases the GUI's hold on its graphics host, so the count that was positive
            // above must drop to 0.
            gui->close();
            EXPECT_EQ(gui->host().leakedRefs(), 0);
        }
        EXPECT_EQ(panel.guiHost.leakedRefs(), 0);
        // After the GUI is gone, the services must hold one object only.
        EXPECT_EQ(panel.services.objects().total(), 1) << "only the factory outlives the GUI";
        const std::vector<std::string> messages = panel.log->messages();
        // Only the case whose skin is in no folder may log, and its first message must name the
        // file.
        if (std::string(c.name) == "missing skin") {
            ASSERT_FALSE(messages.empty());
            EXPECT_NE(messages[0].find("\"nowhere.png\" is in none of the skin folders"), std::string::npos);
        } else {
            EXPECT_TRUE(messages.empty()) << messages[0];
        }
    }
}

TEST(DrawnLibraries, SkinFramesFollowTheValue) {
    Panel panel("Glimmox");
    std::unique_ptr<DrawnControl> gui = panel.make(u"Glimmox");
    deliver(gui->gui(), {1, u"knob.png"});
    std::vector<Rgba> middles;
    // Drawing value 0, then 1, then 0 again shows that the frame follows the value and that the
    // same value gives back the same frame.
    for (const float value : {0.0f, 1.0f, 0.0f}) {
        deliver(gui->gui(), {0, value});
        const auto canvas = renderToCanvas(*gui, {0, 0, 40, 40}, 1.0);
        middles.push_back(canvas->pixel(12, 28));  // on the pointer at 0, not at 1
    }
    EXPECT_NE(middles[0], middles[1]);
    EXPECT_EQ(middles[0], middles[2]);
}

TEST(DrawnLibraries, BmpMaskAndKeyColourCutTheKnobOut) {
    Panel panel("Strovel");
    std::unique_ptr<DrawnControl> gui = panel.make(u"Strovel");
    // These are the X/Y pad pins of guiCases[7].
    for (const Pin& pin : guiCases[7].pins) deliver(gui->gui(), pin);
    const auto canvas = renderToCanvas(*gui, {0, 0, 100, 100}, 1.0);
    // The sentinels lie outside the 100 x 100 canvas, so any opaque pixel moves them; right still
    // at -1 means nothing was drawn.
    int32_t left = 1000, top = 1000, right = -1, bottom = -1;
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            if (canvas->pixel(x, y).a == 0) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(right, 0);
    // The round mask (a disc 22 across, its edge shaded), not the white square of 24.
    EXPECT_LE(right - left + 1, 23);
    EXPECT_LE(bottom - top + 1, 23);
    EXPECT_EQ(canvas->pixel(left, top).a, 0);  // the corners are masked out
    // The centre rounds up. For example, left 10 and right 31 give (10 + 31 + 1) / 2 = 21.
    const int32_t cx = (left + right + 1) / 2, cy = (top + bottom + 1) / 2;
    EXPECT_EQ(canvas->pixel(cx, cy).a, 0);  // the key colour's hole
    // Five pixels left of the hole, the knob's own colour must come through exactly, fully opaque.
    EXPECT_EQ(canvas->pixel(cx - 5, cy), (Rgba{230, 120, 40, 255}));
}

TEST(DrawnLibraries, PopupAndContextMenusCarryTheScriptsChoiceBack) {
    {
        Panel panel("Tarnwell");
        std::unique_ptr<DrawnControl> gui = panel.make(u"Tarnwell");
        for (const Pin& pin : guiCases[1].pins) deliver(gui->gui(), pin);
        // The GUI is placed so that (5, 5) falls inside it.
        gui->place({0, 0, 120, 30});
        std::vector<std::string> shown;
        gui->host().listener.menuShown = [&](const PopupMenu& menu) {
            for (const MenuItem& item : menu.items()) shown.push_back(item.text);
        };
        // The host keeps the pointer captured between down and up, and the menu is shown on the
        // release.
        gui->graphics().onPointerDown(0x10, {5, 5});
        EXPECT_TRUE(gui->host().captured());
        gui->graphics().onPointerUp(0x10, {5, 5});
        EXPECT_FALSE(gui->host().captured());
        EXPECT_EQ(shown, (std::vector<std::string>{"Off", "L\xC3\xB6w", "High"}));
        ASSERT_EQ(gui->host().shownMenus().size(), 1u);
        EXPECT_FALSE(gui->host().chooseInMenu(7));  // no such item: the menu stays
        // Choosing id 2 closes the menu, sends 2 on pin 9 and asks for a redraw. The 1 delivered
        // to pin 9 earlier is not in sent, because only what the GUI sends is recorded.
        EXPECT_TRUE(gui->host().chooseInMenu(2));
        EXPECT_TRUE(gui->host().shownMenus().empty());
        EXPECT_EQ(panel.intsSent(9), std::vector<int32_t>{2});
        EXPECT_TRUE(gui->host().invalid().has_value());

        // Opening the menu again and closing the GUI with it still shown must send nothing more on
        // pin 9.
        gui->graphics().onPointerDown(0x10, {5, 5});
        gui->graphics().onPointerUp(0x10, {5, 5});
        gui->close();  // a menu still shown is cancelled before the GUI goes
        EXPECT_EQ(panel.intsSent(9), std::vector<int32_t>{2});
        EXPECT_EQ(gui->host().leakedRefs(), 0);
    }
    {
        // A separator is no choice: the menu stays open for one that is.
        Panel panel("Tarnwell");
        std::unique_ptr<DrawnControl> gui = panel.make(u"Tarnwell");
        deliver(gui->gui(), {10, u"Off, ----, High"});
        gui->place({0, 0, 120, 30});
        gui->graphics().onPointerDown(0x10, {5, 5});
        gui->graphics().onPointerUp(0x10, {5, 5});
        ASSERT_EQ(gui->host().shownMenus().size(), 1u);
        // "----" becomes the second item, flagged as a separator. Choosing it fails, keeps the
        // menu shown and sends nothing.
        const MenuItem separator = gui->host().shownMenus()[0]->items().at(1);
        EXPECT_EQ(separator.flags & menuSeparator, menuSeparator);
        EXPECT_FALSE(gui->host().chooseInMenu(separator.id));
        EXPECT_EQ(gui->host().shownMenus().size(), 1u);
        EXPECT_EQ(panel.intsSent(9), std::vector<int32_t>{});
        EXPECT_TRUE(gui->host().chooseInMenu(2));
        EXPECT_EQ(panel.intsSent(9), std::vector<int32_t>{2});
        gui->close();
        EXPECT_EQ(panel.intsSent(9), std::vector<int32_t>{2});
        EXPECT_EQ(gui->host().leakedRefs(), 0);
    }
    {
        Panel panel("Glimmox");
        std::unique_ptr<DrawnControl> gui = panel.make(u"Glimmox");
        // Pin 3's list fills the context menu, with "----" again becoming a separator whose flags
        // are 8.
        deliver(gui->gui(), {3, u"Reset, ----, Learn"});
        ContextItemSink sink;
        EXPECT_EQ(gui->gui().fillContextMenu(0, 0, sink.unknown()), gmpi::RESULT_OK);
        ASSERT_EQ(sink.items().size(), 3u);
        EXPECT_EQ(sink.items()[1].flags, 8);
        EXPECT_EQ(sink.items()[2].text, "Learn");
        // A chosen context item sends two ints on pin 4: the item's id, then -1.
        gui->gui().contextItemChosen(sink.items()[2].id);
        EXPECT_EQ(panel.intsSent(4), (std::vector<int32_t>{sink.items()[2].id, -1}));
        // The sink must not be left referenced once the GUI has filled it.
        EXPECT_EQ(sink.leakedRefs(), 0);
    }
}

}  // namespace
}  // namespace kvx_test
