/*
 * Draws a scrolling list of parameter rows and turns pointer, wheel and key events into edits of
 * them. Float rows are sliders, bool rows are check boxes, int rows are steppers that can show
 * item names, and text rows are edit fields. Each handler changes rows_ and calls report, which
 * marks the view dirty and tells the listener the row's value and text. The caller polls takeDirty
 * to know when to redraw. A text row is edited in draft_ and caret_, and reaches the row only on
 * commit. visible_ limits both scrolling and drawing, and a height of zero turns both limits off.
 */
#include "GenericView.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kvxhost::live {

namespace {

// The stepper arrows' hit zone at each end of an int row; the shown text is also kept out of it.
constexpr float arrowWidth = 18.0f;  // the steppers of an int row, at each end
constexpr float valueWidth = 52.0f;  // a slider's number, right of its track
constexpr float boxSize = 14.0f;

const graphics::Rgba background{0x2f, 0x31, 0x36, 0xff};
const graphics::Rgba stripe{0x35, 0x37, 0x3d, 0xff};
const graphics::Rgba label{0xd0, 0xd0, 0xd0, 0xff};
const graphics::Rgba dim{0x80, 0x84, 0x8a, 0xff};
const graphics::Rgba track{0x45, 0x4a, 0x52, 0xff};
const graphics::Rgba accent{0x5a, 0x8f, 0xd8, 0xff};
const graphics::Rgba field{0x1e, 0x1f, 0x22, 0xff};
const graphics::Rgba white{0xf0, 0xf0, 0xf0, 0xff};

// "%.4g" keeps four significant digits: 0.123456 shows as 0.1235, and 12345 as 1.234e+04.
std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

// A row with no minimum or maximum spans 0 to 1 for the slider, its fill and the wheel.
double lowest(const ViewRow& row) { return row.minimum.value_or(0.0); }
double highest(const ViewRow& row) { return row.maximum.value_or(1.0); }

// Steps back over UTF-8 continuation bytes (10xxxxxx), so the caret never lands inside a
// character: in "é" (two bytes), 2 goes to 0.
size_t previousCharacter(const std::string& text, size_t at) {
    if (at == 0) return 0;
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
    return at;
}

// Forward counterpart of previousCharacter; at or past the end it answers the text's size.
size_t nextCharacter(const std::string& text, size_t at) {
    if (at >= text.size()) return text.size();
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
    return at;
}

}  // namespace

// lists_ runs parallel to rows_, with an empty list for non-int rows, so draw and step index it by
// row. Labels take the widest label plus 12, held between narrowestLabels and widestLabels. Drag,
// edit and scroll are reset, since their row indices belong to the old rows.
void GenericView::setRows(std::vector<ViewRow> rows) {
    rows_ = std::move(rows);
    lists_.clear();
    labelWidth_ = narrowestLabels;
    for (const ViewRow& row : rows_) {
        lists_.push_back(row.datatype == gmpi::DATATYPE_INT ? readItemList(row.items) : std::vector<ListItem>{});
        labelWidth_ = std::max(labelWidth_, std::ceil(textWidth(row.label, textSize)) + 12);
    }
    labelWidth_ = std::min(labelWidth_, widestLabels);
    dragging_ = editing_ = -1;
    scroll_ = 0;
    dirty_ = true;
}

// scrollBy(0) pulls scroll_ back inside the range the new height allows.
void GenericView::setVisibleHeight(float height) {
    visible_ = std::max(height, 0.0f);
    scrollBy(0);
    dirty_ = true;
}

// Scrolling ranges from 0 to the content height less the visible height: 300 high shown in 200
// clamps to 0..100. Answers whether anything moved.
bool GenericView::scrollBy(float units) {
    const float most = visible_ > 0 ? std::max(size().height - visible_, 0.0f) : 0.0f;
    const float to = std::clamp(scroll_ + units, 0.0f, most);
    if (to == scroll_) return false;
    scroll_ = to;
    dirty_ = true;
    return true;
}

// A value set from outside marks the view dirty but is not reported back to the listener.
void GenericView::setValue(size_t row, double value) {
    if (row >= rows_.size() || rows_[row].value == value) return;
    rows_[row].value = value;
    dirty_ = true;
}

void GenericView::setText(size_t row, const std::string& text) {
    if (row >= rows_.size() || rows_[row].text == text) return;
    rows_[row].text = text;
    dirty_ = true;
}

// At least one row high, even with no rows.
gmpi::Size GenericView::size() const {
    return {labelWidth_ + controlWidth, rowHeight * static_cast<float>(std::max<size_t>(rows_.size(), 1))};
}

bool GenericView::takeDirty() { return std::exchange(dirty_, false); }

// Rows move up by scroll_; the control sits right of the labels, 3 units in from the row's top and
// bottom.
gmpi::Rect GenericView::controlRect(size_t row) const {
    const float top = rowHeight * static_cast<float>(row) - scroll_;
    return {labelWidth_ + 4, top + 3, size().width - 6, top + rowHeight - 3};
}

// -1 outside the view's width or below the visible height; otherwise the scrolled row under the
// pointer, if it exists.
int32_t GenericView::rowAt(gmpi::Point p) const {
    if (p.x < 0 || p.x >= size().width || p.y < 0 || (visible_ > 0 && p.y >= visible_)) return -1;
    const auto row = static_cast<size_t>((p.y + scroll_) / rowHeight);
    return row < rows_.size() ? static_cast<int32_t>(row) : -1;
}

void GenericView::draw(HostPainter& painter) const {
    const gmpi::Size all = size();
    const float width = all.width;
    // Fills at least the visible height, so space below the last row is painted too.
    painter.fill({0, 0, all.width, std::max(all.height, visible_)}, background);
    for (size_t r = 0; r < rows_.size(); ++r) {
        const ViewRow& row = rows_[r];
        const float top = rowHeight * static_cast<float>(r) - scroll_;
        // Rows wholly above the view or below the visible height are not drawn.
        if (top + rowHeight < 0 || (visible_ > 0 && top > visible_)) continue;
        if (r % 2 == 1) painter.fill({0, top, width, top + rowHeight}, stripe);
        painter.text({6, top, labelWidth_, top + rowHeight}, row.label, textSize, label);
        const gmpi::Rect c = controlRect(r);
        const graphics::Rgba ink = row.readOnly ? dim : white;
        const graphics::Rgba mark = row.readOnly ? dim : accent;
        switch (row.datatype) {
            case gmpi::DATATYPE_FLOAT: {
                const gmpi::Rect bar{c.left, c.top + 5, c.right - valueWidth, c.bottom - 5};
                painter.fill(bar, track);
                const double span = highest(row) - lowest(row);
                // Range -1..1 with value 0 gives t 0.5; an empty or reversed range draws no fill.
                const double t = span > 0 ? std::clamp((row.value - lowest(row)) / span, 0.0, 1.0) : 0.0;
                painter.fill({bar.left, bar.top, bar.left + static_cast<float>(t) * (bar.right - bar.left), bar.bottom},
                             mark);
                painter.text({c.right - valueWidth + 4, c.top, c.right, c.bottom}, numberText(row.value), textSize, ink,
                             HostPainter::Align::right);
                break;
            }
            case gmpi::DATATYPE_BOOL: {
                const float y = (c.top + c.bottom - boxSize) / 2;
                const gmpi::Rect box{c.left, y, c.left + boxSize, y + boxSize};
                painter.fill(box, field);
                painter.outline({box.left + 0.5f, box.top + 0.5f, box.right - 0.5f, box.bottom - 0.5f}, ink);
                if (row.value != 0) painter.fill({box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, mark);
                break;
            }
            case gmpi::DATATYPE_INT: {
                painter.fill(c, field);
                const float middle = (c.top + c.bottom) / 2;
                if (!row.readOnly) {
                    painter.polygon({{c.left + 12, middle - 5}, {c.left + 6, middle}, {c.left + 12, middle + 5}}, mark);
                    painter.polygon({{c.right - 12, middle - 5}, {c.right - 6, middle}, {c.right - 12, middle + 5}},
                                    mark);
                }
                std::string shown = numberText(row.value);
                // An item whose id equals the truncated value replaces the number; if several
                // match, the last one wins.
                for (const ListItem& item : lists_[r])
                    if (item.id == static_cast<int32_t>(row.value)) shown = item.text;
                painter.text({c.left + arrowWidth, c.top, c.right - arrowWidth, c.bottom}, shown, textSize, ink,
                             HostPainter::Align::centre);
                break;
            }
            case gmpi::DATATYPE_TEXT: {
                const bool editingThis = editing_ == static_cast<int32_t>(r);
                painter.fill(c, field);
                painter.outline({c.left + 0.5f, c.top + 0.5f, c.right - 0.5f, c.bottom - 0.5f},
                                editingThis ? accent : track);
                const std::string& shown = editingThis ? draft_ : row.text;
                // Select-all highlights the whole draft's width, held inside the field.
                if (editingThis && allSelected_ && !draft_.empty())
                    painter.fill({c.left + 3, c.top + 3,
                                  std::min(c.left + 5 + textWidth(draft_, textSize), c.right - 3), c.bottom - 3},
                                 accent);
                painter.text({c.left + 4, c.top, c.right - 4, c.bottom}, shown, textSize, ink);
                if (editingThis) {
                    // The caret's x is the width of the draft's bytes before caret_.
                    const float x = c.left + 4 + textWidth(draft_.substr(0, caret_), textSize);
                    painter.fill({x, c.top + 3, x + 1, c.bottom - 3}, white);
                }
                break;
            }
            default: painter.text({c.left, c.top, c.right, c.bottom}, numberText(row.value), textSize, dim); break;
        }
    }
}

void GenericView::pointerDown(gmpi::Point p) {
    const int32_t at = rowAt(p);
    // A press anywhere but the edited row commits the edit first, even when it hits no row.
    if (editing_ >= 0 && at != editing_) commit();
    if (at < 0) return;
    const auto r = static_cast<size_t>(at);
    ViewRow& row = rows_[r];
    if (row.readOnly) return;
    const gmpi::Rect c = controlRect(r);
    switch (row.datatype) {
        case gmpi::DATATYPE_FLOAT:
            dragging_ = at;
            setSlider(r, p.x);
            break;
        case gmpi::DATATYPE_BOOL:
            // Only a press on the box side toggles; the label does not.
            if (p.x < c.left) break;
            row.value = row.value != 0 ? 0 : 1;
            report(r);
            break;
        case gmpi::DATATYPE_INT:
            // The right zone reaches 6 units past the control, into the view's right margin.
            if (p.x >= c.left && p.x < c.left + arrowWidth) step(r, -1);
            if (p.x >= c.right - arrowWidth && p.x < c.right + 6) step(r, 1);
            break;
        case gmpi::DATATYPE_TEXT:
            // Pressing the field already being edited keeps its draft and caret.
            if (editing_ == at) break;
            editing_ = at;
            allSelected_ = false;
            draft_ = row.text;
            caret_ = draft_.size();
            dirty_ = true;
            break;
        default: break;
    }
}

void GenericView::pointerMove(gmpi::Point p) {
    if (dragging_ >= 0) setSlider(static_cast<size_t>(dragging_), p.x);
}

// The release point is applied before the drag ends, so the last movement counts.
void GenericView::pointerUp(gmpi::Point p) {
    pointerMove(p);
    dragging_ = -1;
}

void GenericView::wheel(gmpi::Point p, int32_t notches) {
    const int32_t at = rowAt(p);
    if (notches == 0) return;
    // Over the labels, or a row whose control takes no wheel, the wheel scrolls (away from
    // the user: towards the top).
    const bool takes = at >= 0 && p.x >= labelWidth_ && !rows_[static_cast<size_t>(at)].readOnly &&
                       (rows_[static_cast<size_t>(at)].datatype == gmpi::DATATYPE_FLOAT ||
                        rows_[static_cast<size_t>(at)].datatype == gmpi::DATATYPE_INT);
    if (!takes) {
        scrollBy(-static_cast<float>(notches) * rowHeight);
        return;
    }
    const auto r = static_cast<size_t>(at);
    ViewRow& row = rows_[r];
    if (row.datatype == gmpi::DATATYPE_FLOAT) {
        // Each notch moves 1% of the range: 0..1 with 3 notches adds 0.03, clamped to the range.
        const double v =
            std::clamp(row.value + notches * (highest(row) - lowest(row)) / 100, lowest(row), highest(row));
        if (v == row.value) return;
        row.value = v;
        report(r);
    } else if (row.datatype == gmpi::DATATYPE_INT) {
        step(r, notches);
    }
}

void GenericView::setSlider(size_t r, float x) {
    ViewRow& row = rows_[r];
    const gmpi::Rect c = controlRect(r);
    const float left = c.left, right = c.right - valueWidth;
    // The track excludes the number's area; a pointer left of it gives the minimum and right of it
    // the maximum.
    const double t = std::clamp(static_cast<double>((x - left) / (right - left)), 0.0, 1.0);
    const double v = lowest(row) + t * (highest(row) - lowest(row));
    if (v == row.value) return;
    row.value = v;
    report(r);
}

void GenericView::step(size_t r, int32_t by) {
    ViewRow& row = rows_[r];
    const std::vector<ListItem>& list = lists_[r];
    double v = row.value;
    if (!list.empty()) {
        // With a list, steps go by position in it, not by id. A value that is not in the list
        // starts just outside the end it moves from. With ids 2, 5, 9: value 5 plus 1 gives 9, and
        // value 7 minus 1 starts from index 3 and lands on 9.
        auto current = std::find_if(list.begin(), list.end(),
                                    [&](const ListItem& item) { return item.id == static_cast<int32_t>(row.value); });
        const int64_t index =
            current == list.end() ? (by > 0 ? -1 : static_cast<int64_t>(list.size())) : current - list.begin();
        const int64_t next = std::clamp<int64_t>(index + by, 0, static_cast<int64_t>(list.size()) - 1);
        v = list[static_cast<size_t>(next)].id;
    } else {
        // Without a list the value is rounded, moved, held in int32 range, then in the row's
        // minimum and maximum.
        v = std::clamp(std::round(v) + by, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
        if (row.minimum) v = std::max(v, *row.minimum);
        if (row.maximum) v = std::min(v, *row.maximum);
    }
    if (v == row.value) return;
    row.value = v;
    report(r);
}

// Answers false only when nothing is being edited, so the caller can route the key elsewhere;
// releases are swallowed.
bool GenericView::key(const KeyEvent& event) {
    if (editing_ < 0) return false;
    if (!event.pressed) return true;
    const std::string& k = event.name;
    const bool selectAll = event.modifiers.control && (k == "a" || k == "A");
    // With all of it selected, what is typed (or deleted) replaces it.
    if (allSelected_ && !selectAll &&
        (k == "BackSpace" || k == "Delete" || (!event.text.empty() && !event.modifiers.control))) {
        draft_.clear();
        caret_ = 0;
        allSelected_ = false;
        if (k == "BackSpace" || k == "Delete") {
            dirty_ = true;
            return true;
        }
    }
    // Any key other than select-all drops the selection.
    if (!selectAll) allSelected_ = false;
    if (selectAll) {
        allSelected_ = true;
        caret_ = draft_.size();
    } else if (k == "Return" || k == "KP_Enter") {
        commit();
    } else if (k == "Escape") {
        // Escape drops the draft without reporting.
        editing_ = -1;
    } else if (k == "BackSpace") {
        const size_t from = previousCharacter(draft_, caret_);
        draft_.erase(from, caret_ - from);
        caret_ = from;
    } else if (k == "Delete") {
        draft_.erase(caret_, nextCharacter(draft_, caret_) - caret_);
    } else if (k == "Left") {
        caret_ = previousCharacter(draft_, caret_);
    } else if (k == "Right") {
        caret_ = nextCharacter(draft_, caret_);
    } else if (k == "Home") {
        caret_ = 0;
    } else if (k == "End") {
        caret_ = draft_.size();
    } else if (!event.text.empty() && !event.modifiers.control) {
        draft_.insert(caret_, event.text);
        caret_ += event.text.size();
    }
    dirty_ = true;
    return true;
}

// editing_ is cleared before report, so the listener sees the edit as finished; unchanged text
// reports nothing.
void GenericView::commit() {
    if (editing_ < 0) return;
    const auto r = static_cast<size_t>(editing_);
    editing_ = -1;
    dirty_ = true;
    if (rows_[r].text == draft_) return;
    rows_[r].text = draft_;
    report(r);
}

// Each edit marks the view dirty and passes both value and text, whatever the row's type.
void GenericView::report(size_t r) {
    dirty_ = true;
    listener_.edited(r, rows_[r].value, rows_[r].text);
}

}  // namespace kvxhost::live
