/*
 * Parses an item-list text once in the constructor: a range's bounds are fixed there, while an
 * explicit list is read one comma-separated item per next(), with position_ marking the unread
 * rest. first() resets the walk state, and each item read sets index_, id_ and text_; index_ of -1
 * ends the walk.
 */
#include "ItemListIterator.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace gmpi_sdk {
namespace {

const std::u16string rangePrefix = u"range";
constexpr int64_t maxItems = std::numeric_limits<int32_t>::max();

}  // namespace

bool ItemListIterator::isBlank(char16_t c) noexcept {
    if (c == u' ' || (c >= 0x09 && c <= 0x0D)) return true;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

int32_t ItemListIterator::parseInt(const std::u16string& text, size_t from, size_t to) {
    to = std::min(to, text.size());
    size_t i = from;
    while (i < to && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < to && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t magnitude = 0;
    // One past the largest int32 lets "-2147483648" reach the smallest int32, while "+3000000000"
    // clamps to this limit and then returns the largest int32.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < to && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - u'0');
        if (magnitude > limit) magnitude = limit;  // clamped, and kept from overflowing
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

std::u16string ItemListIterator::decimal(int32_t value) {
    std::u16string digits;
    // The value is widened so that negating the smallest int32 cannot overflow.
    int64_t v = value;
    const bool negative = v < 0;
    if (negative) v = -v;
    do {
        // Digits are prepended from the lowest; for -12 this builds "2", then "12", then "-12".
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v != 0);
    if (negative) digits.insert(digits.begin(), u'-');
    return digits;
}

ItemListIterator::ItemListIterator(std::u16string list) : list_(std::move(list)) {
    // On a text shorter than the prefix the comparison covers only the available characters, so
    // "ran" is no range.
    isRange_ = list_.compare(0, rangePrefix.size(), rangePrefix) == 0;
    if (!isRange_) return;
    // The character after "range" is skipped whatever it is.
    const size_t start = rangePrefix.size() + 1;
    if (list_.size() <= start) return;  // nothing to read: no items (last_ < lo_)
    lo_ = parseInt(list_, start);
    const size_t comma = list_.find(u',', start);
    int32_t hi = 0;
    if (comma != std::u16string::npos)
        hi = parseInt(list_, comma + 1);
    else
        hi = parseInt(list_, start, list_.size() - 1);
    // Caps the count at 2^31 - 1; for lo = -2147483648 and hi = 2147483647, last_ becomes -2.
    last_ = static_cast<int32_t>(std::min<int64_t>(hi, int64_t{lo_} + maxItems - 1));
}

void ItemListIterator::first() {
    index_ = -1;
    // An id of -1 makes the first item without an id get 0.
    id_ = -1;
    position_ = 0;
    // nextId_ is 64-bit so that stepping past the largest int32 id cannot overflow.
    nextId_ = lo_;
    next();
}

void ItemListIterator::next() {
    if (isRange_)
        nextInRange();
    else
        nextInList();
}

void ItemListIterator::nextInRange() {
    // The lower test also ends a walk when next() runs before first().
    if (nextId_ > last_ || nextId_ < lo_) {
        index_ = -1;
        return;
    }
    id_ = static_cast<int32_t>(nextId_);
    index_ = static_cast<int32_t>(nextId_ - lo_);
    ++nextId_;
    text_ = decimal(id_);
}

void ItemListIterator::nextInList() {
    const size_t comma = list_.find(u',', position_);
    // A comma at the very end leaves position_ at the end with no comma left, so it adds no item;
    // an empty list gives none either.
    if (comma == std::u16string::npos && position_ >= list_.size()) {
        index_ = -1;
        return;
    }
    if (index_ == std::numeric_limits<int32_t>::max()) {  // only a list of 2^31 items gets here
        index_ = -1;
        return;
    }
    const size_t end = comma == std::u16string::npos ? list_.size() : comma;
    // Ids count on from the last item; past the largest id they wrap to the smallest.
    ++index_;
    // The increment goes through unsigned so that it wraps instead of overflowing a signed int.
    id_ = static_cast<int32_t>(static_cast<uint32_t>(id_) + 1u);
    size_t textEnd = end;
    // The search stops at this item's end, so "Low=10" gives text "Low" and id 10, parsed from the
    // text after '='.
    const auto equals = std::find(list_.begin() + static_cast<std::ptrdiff_t>(position_),
                                  list_.begin() + static_cast<std::ptrdiff_t>(end), u'=');
    if (equals != list_.begin() + static_cast<std::ptrdiff_t>(end)) {
        textEnd = static_cast<size_t>(equals - list_.begin());
        id_ = parseInt(list_, textEnd + 1, end);
    }
    size_t textStart = position_;
    while (textStart < textEnd && isBlank(list_[textStart])) ++textStart;
    while (textEnd > textStart && isBlank(list_[textEnd - 1])) --textEnd;
    text_.assign(list_, textStart, textEnd - textStart);
    // After the last item position_ moves to the end, so the following call ends the walk.
    position_ = comma == std::u16string::npos ? list_.size() : comma + 1;
}

}  // namespace gmpi_sdk
