/*
 * Reads an int pin's item list into ListItems, either as a "range" that expands to one item per
 * number, or as comma-separated texts that may each carry "=id". Both forms stop at maxItems, and
 * an empty list gives no items.
 */
#include "ItemList.h"

#include <cctype>
#include <climits>

namespace kvxhost::live {

namespace {

// The decimal integer at the start of text after blanks, with an optional sign; 0 when
// there are no digits. Kept within 32 bits.
int32_t integerAt(const std::string& text, size_t from = 0) {
    // Leading blanks are skipped and one optional sign is read before the digits.
    size_t i = from;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The magnitude stops growing at INT32_MAX, so "-9999999999" gives -2147483647 instead of
        // overflowing.
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<ListItem> readItemList(const std::string& list) {
    std::vector<ListItem> items;
    // compare with a count of 5 only matches when all five letters are there, so "ran" is read as
    // a plain list.
    if (list.compare(0, 5, "range") == 0) {
        // Skips "range" and the one character after it: "range 1,4" leaves "1,4".
        const std::string rest = list.size() > 6 ? list.substr(6) : std::string();
        const int32_t lo = integerAt(rest);
        const size_t comma = rest.find(',');
        const int32_t hi = comma != std::string::npos ? integerAt(rest, comma + 1)
                                                      : integerAt(rest.substr(0, rest.empty() ? 0 : rest.size() - 1));
        // The counter is 64-bit so a hi of INT32_MAX still ends the loop. "range 1,4" gives
        // "1".."4" with ids 1..4, and lo above hi gives no items.
        for (int64_t id = lo; id <= hi && items.size() < maxItems; ++id)
            items.push_back({std::to_string(id), static_cast<int32_t>(id)});
        return items;
    }
    // Starts at -1 so an item without "=" gets 0; each item counts on from the one before, so
    // "Off, Low=10, High" gives 0, 10, 11.
    int64_t id = -1;
    size_t position = 0;
    while (position < list.size() && items.size() < maxItems) {
        const size_t comma = list.find(',', position);
        std::string item = list.substr(position, comma == std::string::npos ? std::string::npos : comma - position);
        ++id;
        // The text before "=" is kept as the item's text; the integer after it becomes the id.
        if (const size_t equals = item.find('='); equals != std::string::npos) {
            id = integerAt(item, equals + 1);
            item.resize(equals);
        }
        items.push_back({trimmed(item), static_cast<int32_t>(id)});
        // A trailing comma ends the loop without adding an empty item, while ",," gives two items
        // with empty text.
        position = comma == std::string::npos ? list.size() : comma + 1;
    }
    return items;
}

}  // namespace kvxhost::live
