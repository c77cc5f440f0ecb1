// GenericView: a plain editor for values that have no drawn control: the pins of GUIs
// that do not draw, processors' control pins, the patch's parameters. One row each, its
// label and a control for its datatype:
//
//   float   a slider over its range (0 to 1 unless given), the value written beside it;
//           a press or drag sets it from the pointer, a wheel notch moves a hundredth
//   bool    a check box; a click turns it over
//   int     with an item list, the chosen item's text between arrows; without, the number
//           (held in its range when it has one); a click on the left or right arrow, or a
//           wheel notch, steps to the previous or next item (or number)
//   text    a field; a click starts editing (typing, Backspace, Delete, Home, End, Left,
//           Right, Ctrl+A to select it all: what is typed next replaces it), Return or a
//           click elsewhere takes the text, Escape goes back
//
// The label column is as wide as the longest label (so none is cut), from 110 units up to
// 360. Given less height than its rows need (setVisibleHeight), the view scrolls: a wheel
// notch over the labels, or over a row whose control takes no wheel, moves it a row.
//
// Read-only rows (outputs) show their value and take no edit. Every edit the user makes is
// reported through the ViewListener at once; values changed elsewhere are shown with
// setValue and setText. Positions and sizes are in units (the window's scale makes them
// pixels). [UI thread]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "HostPainter.h"
#include "ItemList.h"
#include "PinDatatype.h"
#include "Window.h"

namespace kvxhost::live {

struct ViewRow {
    std::string label;
    gmpi::PinDatatype datatype = gmpi::DATATYPE_FLOAT;
    double value = 0;   // float, int and bool (0 or 1)
    std::string text;   // text
    std::string items;  // int: an item list ("Off,Low,High"), shown as a list
    // float: the slider's range (0 to 1 when not given); int without items: held in it.
    std::optional<double> minimum, maximum;
    bool readOnly = false;
};

class ViewListener {
public:
    virtual ~ViewListener() = default;
    // The user set a row's value: number for float, int and bool, text for text.
    virtual void edited(size_t row, double number, const std::string& text) = 0;
};

class GenericView {
public:
    static constexpr float rowHeight = 24.0f;
    static constexpr float narrowestLabels = 110.0f, widestLabels = 360.0f;
    static constexpr float controlWidth = 170.0f;  // right of the labels
    static constexpr float textSize = 12.0f;

    explicit GenericView(ViewListener& listener) : listener_(listener) {}

    void setRows(std::vector<ViewRow> rows);
    const std::vector<ViewRow>& rows() const { return rows_; }
    // A value changed elsewhere (a GUI sent it, a processor output it). A text being edited
    // keeps what the user typed.
    void setValue(size_t row, double value);
    void setText(size_t row, const std::string& text);

    // All the rows' size; the label column's width.
    gmpi::Size size() const;
    float labelWidth() const { return labelWidth_; }
    // How much of the view the window shows (0: all of it), and where its top is.
    void setVisibleHeight(float height);
    float scrolled() const { return scroll_; }
    void draw(HostPainter& painter) const;
    // Whether something changed that is not drawn yet; taking it clears it.
    bool takeDirty();

    void pointerDown(gmpi::Point point);
    void pointerMove(gmpi::Point point);
    void pointerUp(gmpi::Point point);
    void wheel(gmpi::Point point, int32_t notches);
    // Keys go to the field being edited; answers whether one took it.
    bool key(const KeyEvent& event);
    bool editing() const { return editing_ >= 0; }
    // Ends editing, taking the text (the window lost the focus, say).
    void commit();

    // Where a row's control lies (units), for the pointer.
    gmpi::Rect controlRect(size_t row) const;

private:
    int32_t rowAt(gmpi::Point point) const;
    bool scrollBy(float units);
    void setSlider(size_t row, float x);
    void step(size_t row, int32_t by);
    void report(size_t row);

    ViewListener& listener_;
    std::vector<ViewRow> rows_;
    std::vector<std::vector<ListItem>> lists_;  // by row: its items, empty without a list
    int32_t dragging_ = -1;                     // the slider held by the pointer
    int32_t editing_ = -1;                      // the text field being edited
    std::string draft_;                         // its text
    size_t caret_ = 0;                          // in bytes, at a character boundary
    bool allSelected_ = false;                  // Ctrl+A: what is typed next replaces the draft
    bool dirty_ = true;
    float labelWidth_ = narrowestLabels;
    float visible_ = 0;  // 0: every row
    float scroll_ = 0;   // units of the rows above the top
};

}  // namespace kvxhost::live
