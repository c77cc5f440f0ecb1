/*
 * Reads item list text. It finds the chosen entry, counts the entries and recognises marker
 * entries, and it answers range lists by arithmetic instead of walking them.
 */
#include "TarnwellChoices.h"

#include <cstdlib>
#include <limits>

namespace tarnwell {

char16_t markerOf(std::u16string_view text) noexcept {
    if (text.size() < 4) return 0;
    const char16_t c = text[0];
    if (c != u'-' && c != u'<' && c != u'>' && c != u'|') return 0;
    return text[1] == c && text[2] == c && text[3] == c ? c : 0;
}

Choice findChoice(const std::u16string& list, int32_t id) {
    gmpi_sdk::ItemListIterator it(list);
    if (it.isRange()) {
        if (it.rangeFirst() <= id && id <= it.rangeLast()) return {true, gmpi_sdk::ItemListIterator::decimal(id)};
        return {};
    }
    for (it.first(); it.valid(); it.next())
        if (it.id() == id && markerOf(it.text()) == 0) return {true, it.text()};
    return {};
}

int32_t countEntries(const std::u16string& list) {
    gmpi_sdk::ItemListIterator it(list);
    int64_t count = 0;
    if (it.isRange()) {
        // The subtraction is done in 64 bits, so a range from INT32_MIN to INT32_MAX gives 2^32
        // before the clamp. A range from 5 down to 2 gives 4.
        count = std::llabs(int64_t{it.rangeLast()} - int64_t{it.rangeFirst()}) + 1;
    } else if (!list.empty()) {
        count = 1;
        // The count starts from 1 and skips index 0, so "a,b,c" gives 3 and a leading comma adds
        // nothing.
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i] == u',') ++count;
    }
    constexpr int64_t largest = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(count < largest ? count : largest);
}

}  // namespace tarnwell
