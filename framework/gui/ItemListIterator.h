// Item lists: a list of named choices with integer ids carried as one line of UTF-16
// text on a text pin, and the iterator that walks it.
//
// Explicit list: items separated by commas, each "text" or "text=id"; ids count on by
// one from the last id (the first item without an id is 0), blanks around a text are
// removed, an empty item between two commas is an item with empty text, and a comma
// at the very end adds no item. "Off, Low=10, High" gives (Off,0) (Low,10) (High,11).
//
// Range: the text starts with "range" (case-sensitive); the character after it is
// skipped and the rest is "lo,hi"; the items are lo..hi, each with its decimal number
// as text. "range 1,4" gives 1, 2, 3, 4. Without a comma hi is read from the rest
// minus its last character (so "range 12" is lo 12, hi 1: no items). Numbers that
// cannot be read are 0; numbers outside 32 bits are clamped to the nearest bound.
// "range" with nothing after the skipped character is outside the format: no items.
//
// Nothing in the text makes the walk fail, and every walk ends: a range yields at most
// 2^31 - 1 items, so that the item index stays a 32-bit number.
#pragma once

#include <cstdint>
#include <string>

namespace gmpi_sdk {

/// Walks an item list (see the notes at the top of this header). [any thread] A value of
/// the thread that walks it.
class ItemListIterator {
public:
    /// Keeps its own copy of the list; first() starts the walk.
    explicit ItemListIterator(std::u16string list);

    /// Starts the walk and reads the first item.
    void first();
    /// Reads the following item.
    void next();

    /// After first() or next(): false when there is no item (the walk has ended).
    bool valid() const noexcept { return index_ >= 0; }
    /// Position of the current item from 0, or -1 when the walk has ended.
    int32_t index() const noexcept { return index_; }
    int32_t id() const noexcept { return id_; }                    ///< the current item's id
    const std::u16string& text() const noexcept { return text_; }  ///< the current item's text

    /// Ranges can be answered without a walk: ids rangeFirst() to rangeLast() (none
    /// when rangeFirst() > rangeLast()), each item's text its decimal id.
    bool isRange() const noexcept { return isRange_; }
    int32_t rangeFirst() const noexcept { return lo_; }   ///< a range's first id
    int32_t rangeLast() const noexcept { return last_; }  ///< a range's last id

    /// Decimal text of a number, as range items show it ("-12", no padding).
    static std::u16string decimal(int32_t value);
    /// The integer at the start of text[from, to): leading blanks skipped, optional
    /// sign, then digits; 0 without digits; clamped to 32 bits.
    static int32_t parseInt(const std::u16string& text, size_t from = 0, size_t to = std::u16string::npos);
    /// White space in the sense of Unicode (the ASCII blanks and the Unicode spaces).
    static bool isBlank(char16_t c) noexcept;

private:
    void nextInRange();
    void nextInList();

    std::u16string list_;
    int32_t index_ = -1;
    int32_t id_ = 0;
    std::u16string text_;
    bool isRange_ = false;
    size_t position_ = 0;  ///< explicit list: next unread character
    int32_t lo_ = 0;       ///< range: first id
    int32_t last_ = -1;    ///< range: last id the walk reaches (hi, unless the range is too long)
    int64_t nextId_ = 0;   ///< range: id of the item next() reads
};

}  // namespace gmpi_sdk
