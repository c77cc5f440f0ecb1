// The generic view: each datatype's control edits its row as a user expects and reports
// it; item lists are read as the libraries read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GenericView.h"
#include "ItemList.h"

namespace {

using kvxhost::live::GenericView;
using kvxhost::live::KeyEvent;
using kvxhost::live::ListItem;
using kvxhost::live::ViewRow;

struct Edits final : kvxhost::live::ViewListener {
    void edited(size_t row, double number, const std::string& text) override {
        rows.push_back(row);
        numbers.push_back(number);
        texts.push_back(text);
    }
    std::vector<size_t> rows;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

KeyEvent press(const std::string& name, const std::string& text = "") { return {true, false, name, text, {}}; }

ViewRow row(const char* label, gmpi::PinDatatype type, double value, const char* text = "", const char* items = "") {
    ViewRow r;
    r.label = label;
    r.datatype = type;
    r.value = value;
    r.text = text;
    r.items = items;
    return r;
}

std::vector<ViewRow> rows() {
    ViewRow count = row("Count", gmpi::DATATYPE_INT, 2);
    count.minimum = 0;
    count.maximum = 3;
    ViewRow out = row("Out", gmpi::DATATYPE_FLOAT, 0.25);
    out.readOnly = true;
    return {row("Gain", gmpi::DATATYPE_FLOAT, 0.5),
            row("Gate", gmpi::DATATYPE_BOOL, 0),
            row("Mode", gmpi::DATATYPE_INT, 10, "", "Off, Low=10, High"),
            count,
            row("Name", gmpi::DATATYPE_TEXT, 0, "abc"),
            out};
}

// A point inside a row's control, `along` of the way from its left to its right.
gmpi::Point in(const GenericView& view, size_t row, float along) {
    const gmpi::Rect c = view.controlRect(row);
    return {c.left + along * (c.right - c.left), (c.top + c.bottom) / 2};
}

TEST(GenericView, EachControlEditsItsRowAndReportsIt) {
    Edits edits;
    GenericView view(edits);
    view.setRows(rows());
    // The slider from its left end to beyond its right: 0, then 1.
    view.pointerDown(in(view, 0, 0.0f));
    view.pointerMove(in(view, 0, 2.0f));
    view.pointerUp(in(view, 0, 2.0f));
    view.pointerDown(in(view, 1, 0.02f));  // the check box
    view.pointerDown(in(view, 2, 0.98f));  // Mode's right arrow: Low (10) to High (11)
    view.pointerDown(in(view, 2, 0.98f));  // no further than the last item
    view.pointerDown(in(view, 2, 0.02f));  // back to Low
    view.pointerDown(in(view, 3, 0.98f));  // Count 2 to 3, held in its range
    view.pointerDown(in(view, 3, 0.98f));
    view.wheel(in(view, 3, 0.5f), -2);    // 3 to 1
    view.pointerDown(in(view, 5, 0.5f));  // read-only
    view.wheel(in(view, 5, 0.5f), 1);
    EXPECT_EQ(edits.rows, (std::vector<size_t>{0, 0, 1, 2, 2, 3, 3}));
    EXPECT_EQ(edits.numbers, (std::vector<double>{0, 1, 1, 11, 10, 3, 1}));
    EXPECT_EQ(view.rows()[5].value, 0.25);
}

TEST(GenericView, ATextFieldTakesTypingUntilReturnAndEscapeGoesBack) {
    Edits edits;
    GenericView view(edits);
    view.setRows(rows());
    view.pointerDown(in(view, 4, 0.5f));
    ASSERT_TRUE(view.editing());
    EXPECT_TRUE(view.key(press("BackSpace")));
    EXPECT_TRUE(view.key(press("Home")));
    EXPECT_TRUE(view.key(press("eacute", "\xc3\xa9")));
    EXPECT_TRUE(view.key(press("Right")));
    EXPECT_TRUE(view.key(press("Delete")));
    view.setText(4, "from elsewhere");  // what the user types is kept
    EXPECT_TRUE(view.key(press("Return")));
    EXPECT_FALSE(view.editing());
    EXPECT_EQ(edits.texts, std::vector<std::string>{"\xc3\xa9"
                                                    "a"});
    EXPECT_FALSE(view.key(press("a", "a")));  // not editing: the key is someone else's

    view.pointerDown(in(view, 4, 0.5f));
    view.key(press("x", "x"));
    view.key(press("Escape"));
    view.pointerDown(in(view, 4, 0.5f));
    view.key(press("y", "y"));
    view.pointerDown({5, GenericView::rowHeight * 1.5f});  // a click elsewhere (a label) takes the text
    EXPECT_EQ(edits.texts.size(), 2u);
    EXPECT_EQ(edits.texts.back(),
              "\xc3\xa9"
              "ay");
}

TEST(ItemList, IsReadAsTheLibrariesReadIt) {
    struct Case {
        const char* list;
        std::vector<ListItem> items;
    };
    const auto same = [](const std::vector<ListItem>& a, const std::vector<ListItem>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].text != b[i].text || a[i].id != b[i].id) return false;
        return true;
    };
    for (const Case& c : {Case{"", {}}, Case{"Off, Low=10, High", {{"Off", 0}, {"Low", 10}, {"High", 11}}},
                          Case{"A,,B", {{"A", 0}, {"", 1}, {"B", 2}}}, Case{"A,B,", {{"A", 0}, {"B", 1}}},
                          Case{"x = 5 , y", {{"x", 5}, {"y", 6}}}, Case{"range 3,1", {}},
                          Case{"range -1,1", {{"-1", -1}, {"0", 0}, {"1", 1}}}}) {
        SCOPED_TRACE(c.list);
        EXPECT_TRUE(same(kvxhost::live::readItemList(c.list), c.items));
    }
    EXPECT_EQ(kvxhost::live::readItemList("range 0,2000000000").size(), kvxhost::live::maxItems);
}

// No label is cut: the label column takes the longest label's width, and the controls
// move right of it.
TEST(GenericView, TheLabelColumnIsAsWideAsTheLongestLabel) {
    Edits edits;
    GenericView view(edits);
    view.setRows(rows());
    EXPECT_EQ(view.labelWidth(), GenericView::narrowestLabels);
    EXPECT_EQ(view.size().width, GenericView::narrowestLabels + GenericView::controlWidth);
    const std::string longest = "learn.gui.Note Number To Processor";
    std::vector<ViewRow> longer = rows();
    longer.push_back(row(longest.c_str(), gmpi::DATATYPE_INT, 60));
    view.setRows(longer);
    EXPECT_GE(view.controlRect(0).left, kvxhost::live::textWidth(longest, GenericView::textSize) + 6);
    EXPECT_EQ(view.size().width, view.labelWidth() + GenericView::controlWidth);
}

// Shown in less height than its rows take, the view scrolls with the wheel over its
// labels (and rows whose control takes no wheel), and the pointer reaches the row under it.
TEST(GenericView, AViewTallerThanItsPlaceScrollsAndThePointerFollows) {
    Edits edits;
    GenericView view(edits);
    std::vector<ViewRow> many;
    for (int i = 0; i < 20; ++i) many.push_back(row("Gate", gmpi::DATATYPE_BOOL, 0));
    view.setRows(many);
    view.setVisibleHeight(3 * GenericView::rowHeight);
    const gmpi::Point label{10, GenericView::rowHeight / 2};
    view.wheel(label, 1);  // towards the top: already there
    EXPECT_EQ(view.scrolled(), 0);
    view.wheel(label, -2);
    EXPECT_EQ(view.scrolled(), 2 * GenericView::rowHeight);
    view.wheel(label, -100);  // no further than the last row at the bottom
    EXPECT_EQ(view.scrolled(), 17 * GenericView::rowHeight);
    // The first row shown is row 17: a click on its box turns it, no other.
    const gmpi::Rect box = view.controlRect(17);
    EXPECT_EQ(box.top, 3);
    view.pointerDown({box.left + 2, (box.top + box.bottom) / 2});
    EXPECT_EQ(edits.rows, std::vector<size_t>{17});
    // Below the place it is shown in, nothing is a row.
    view.pointerDown({box.left + 2, 4 * GenericView::rowHeight});
    EXPECT_EQ(edits.rows.size(), 1u);
}

// Ctrl+A selects the text being edited: what is typed next, or Backspace, replaces it all.
TEST(GenericView, CtrlASelectsTheTextSoTypingReplacesIt) {
    struct Case {
        const char* what;
        std::vector<KeyEvent> keys;
        std::string taken;
    };
    KeyEvent selectAll = press("a", "");
    selectAll.modifiers.control = true;
    const Case cases[] = {
        {"typed over", {selectAll, press("x", "x"), press("y", "y")}, "xy"},
        {"deleted", {selectAll, press("BackSpace")}, ""},
        {"a move keeps it", {selectAll, press("Home"), press("x", "x")}, "xabc"},
        {"Ctrl+A alone types nothing", {selectAll}, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Edits edits;
        GenericView view(edits);
        view.setRows(rows());
        view.pointerDown(in(view, 4, 0.5f));
        for (const KeyEvent& key : c.keys) EXPECT_TRUE(view.key(key));
        view.commit();
        EXPECT_EQ(view.rows()[4].text, c.taken);
    }
}

}  // namespace
