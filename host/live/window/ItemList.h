// ItemList: the choices an int pin's item list names, read as the libraries read them: an
// explicit list ("Off, Low=10, High": each text, or text=id, ids counting on from the last),
// or a range ("range 1,4": the numbers with themselves as ids). At most maxItems are read,
// as a range can name more than anyone can pick from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvxhost::live {

struct ListItem {
    std::string text;
    int32_t id;
};

constexpr size_t maxItems = 10000;

std::vector<ListItem> readItemList(const std::string& list);

}  // namespace kvxhost::live
