// The completion handler's identity, count and call, and MenuHandle's calls to a menu.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "InterfaceIds.h"
#include "MenuHandle.h"
#include "MpCompletionHandler.h"
#include "RecordingGraphics.h"

using gmpi_gui::MenuHandle;
using gmpi_gui::MpCompletionHandler;
using kvxhost::FakePopupMenu;
using kvxhost::RecordingGraphics;

namespace {

// Lets a test see when a handler's callable is destroyed (with the handler).
std::shared_ptr<int> token() { return std::make_shared<int>(0); }

// new starts the count at 1, the successful query makes it 2 and addRef makes it 3. The query for
// MP_IID_UNKNOWN also adds one, which the following release undoes. An unsupported query must null
// out without counting. The last release destroys the handler, and with it the lambda holding the
// only copy of alive.
TEST(MpCompletionHandler, AnswersItsIdentifiersCountsAndDiesAtZero) {
    auto alive = token();
    std::weak_ptr<int> watch = alive;
    auto* handler = new MpCompletionHandler([alive](int32_t) {});
    // After this reset the lambda's capture is the only owner, so watch expires exactly when the
    // callable is destroyed.
    alive.reset();
    void* out = nullptr;
    EXPECT_EQ(handler->queryInterface(gmpi::MP_IID_COMPLETION_CALLBACK, &out), gmpi::RESULT_OK);
    EXPECT_EQ(out, static_cast<gmpi_gui::ICompletionCallback*>(handler));
    EXPECT_EQ(handler->addRef(), 3) << "1 from creation, 1 from the query";
    EXPECT_EQ(handler->release(), 2);
    EXPECT_EQ(handler->queryInterface(gmpi::MP_IID_UNKNOWN, &out), gmpi::RESULT_OK);
    EXPECT_EQ(handler->release(), 2);
    // Set to non-null so the unsupported query can be seen to clear it.
    out = handler;
    EXPECT_EQ(handler->queryInterface(gmpi::MP_IID_GRAPHICS4, &out), gmpi::RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(handler->release(), 1);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(handler->release(), 0);
    EXPECT_TRUE(watch.expired()) << "the callable went with the handler";
}

// Each result reaches the callable in call order. A null callable makes notifyCompletion do
// nothing, and an exception thrown by the callable is stopped inside notifyCompletion.
TEST(MpCompletionHandler, RunsTheCallableWithTheResultAndNothingEscapes) {
    std::vector<int32_t> seen;
    auto* handler = new MpCompletionHandler([&](int32_t r) { seen.push_back(r); });
    handler->notifyCompletion(-1);
    handler->notifyCompletion(0);
    EXPECT_EQ(seen, (std::vector<int32_t>{-1, 0}));
    handler->release();

    auto* empty = new MpCompletionHandler(nullptr);
    empty->notifyCompletion(0);
    empty->release();
    auto* throwing = new MpCompletionHandler([](int32_t) { throw std::runtime_error("no"); });
    EXPECT_NO_THROW(throwing->notifyCompletion(0));
    throwing->release();
}

TEST(MpCompletionHandler, ACallableMayLetGoOfItsOwnHandler) {
    // The only reference goes inside the call; the handler must outlive the call.
    MpCompletionHandler* handler = nullptr;
    int32_t seen = 1;
    handler = new MpCompletionHandler([&](int32_t r) {
        handler->release();
        seen = r;
    });
    handler->notifyCompletion(0);
    // seen becomes 0 only if the statement after release inside the callable still ran.
    EXPECT_EQ(seen, 0);
}

// Before create succeeds, the handle refuses showMenu with RESULT_FAIL and reports item 0. The
// appendItem made then reaches nothing, because the recorded ops begin at createPopupMenu.
TEST(MenuHandle, CreatesFillsAndShowsOneMenu) {
    RecordingGraphics gfx;
    MenuHandle menu;
    EXPECT_FALSE(menu.create(nullptr, {0, 0, 1, 1}));
    EXPECT_EQ(menu.showMenu([](int32_t) {}), gmpi::RESULT_FAIL);
    EXPECT_EQ(menu.chosenItemId(), 0);
    menu.appendItem("x", 1, 0);

    ASSERT_TRUE(menu.create(&gfx.host(), {0, 0, 120, 20}));
    FakePopupMenu& fake = *gfx.menus().at(0);
    menu.setMenuAlignment(0);
    menu.appendItem("A\xC3\xA9", 5, 4);
    std::vector<int32_t> seen;
    // Records r*100 plus chosenItemId, so a single 5 means result 0 with item 5 already readable
    // inside the callback.
    EXPECT_EQ(menu.showMenu([&](int32_t r) { seen.push_back(r * 100 + menu.chosenItemId()); }), gmpi::RESULT_OK);
    EXPECT_EQ(gfx.ops(), (std::vector<std::string>{"createPopupMenu", "setMenuAlignment", "appendItem", "showMenu"}));
    EXPECT_EQ(fake.items.at(0).text, "A\xC3\xA9");
    EXPECT_EQ(fake.items.at(0).id, 5);
    EXPECT_EQ(fake.items.at(0).flags, 4);
    EXPECT_TRUE(fake.complete(0, 5));
    EXPECT_EQ(seen, std::vector<int32_t>{5});

    // A new menu in the same handle releases the first.
    ASSERT_TRUE(menu.create(&gfx.host(), {0, 0, 120, 20}));
    // Creating again in the same handle released the first fake menu down to zero references.
    EXPECT_EQ(fake.refs(), 0);
    menu.showMenu([&](int32_t r) { seen.push_back(r); });
    gfx.menus().at(1)->complete(-1);
    EXPECT_EQ(seen, (std::vector<int32_t>{5, -1}));
    // reset drops the second menu. An empty live-object list means every object made through gfx
    // was released, and no faults may be recorded.
    menu.reset();
    EXPECT_TRUE(gfx.liveObjects().empty()) << ::testing::PrintToString(gfx.liveObjects());
    EXPECT_TRUE(gfx.faults().empty()) << ::testing::PrintToString(gfx.faults());
}

TEST(MenuHandle, AMenuThatCompletesWhileShowingMayResetTheHandle) {
    RecordingGraphics gfx;
    // With completeWhileShowing, the callback runs inside showMenu itself, before showMenu
    // returns.
    gfx.onMenuCreated = [](FakePopupMenu& m) { m.completeWhileShowing = true; };
    MenuHandle menu;
    ASSERT_TRUE(menu.create(&gfx.host(), {0, 0, 120, 20}));
    bool ran = false;
    // The callback resets the very handle that is showing the menu; the menu and handler must
    // still be released cleanly, and the handle must test false afterwards.
    menu.showMenu([&](int32_t) {
        menu.reset();
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(menu);
    EXPECT_TRUE(gfx.liveObjects().empty()) << ::testing::PrintToString(gfx.liveObjects());
    EXPECT_TRUE(gfx.faults().empty()) << ::testing::PrintToString(gfx.faults());
}

}  // namespace
