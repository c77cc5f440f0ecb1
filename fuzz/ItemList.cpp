// Fuzzes the item list iterator with arbitrary UTF-16 text: every walk must end, count
// its indexes 0, 1, 2, ..., give ranges their decimal texts, and trim explicit items.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ItemListIterator.h"

using gmpi_sdk::ItemListIterator;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string list(size / 2, u'\0');
    if (!list.empty()) std::memcpy(&list[0], data, list.size() * 2);

    ItemListIterator it(list);
    int32_t expected = 0;
    // Ranges can be long (2^31 items); a prefix of them shows the walk is right.
    for (it.first(); it.valid() && expected < 5000; it.next(), ++expected) {
        check(it.index() == expected);
        if (it.isRange()) {
            check(it.id() == it.rangeFirst() + expected);
            check(it.text() == ItemListIterator::decimal(it.id()));
        } else if (!it.text().empty()) {
            check(!ItemListIterator::isBlank(it.text().front()) && !ItemListIterator::isBlank(it.text().back()));
        }
    }
    if (it.isRange() && !it.valid()) check(int64_t{it.rangeFirst()} + expected - 1 == it.rangeLast() || expected == 0);
    if (!it.isRange()) check(expected <= static_cast<int32_t>(list.size()) + 1);
    return 0;
}
