// Text conversions the host needs at the binary interface: module IDs and text pins
// are UTF-16 (char16_t), files and terminals are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace kvxhost {

// Unpaired surrogates are written as they stand (three bytes), never dropped.
std::string toUtf8(const std::u16string& text);
// Malformed bytes become U+FFFD.
std::u16string toUtf16(const std::string& text);
// "ok", "failed (RESULT_FAIL)", ...: the one place result codes become words.
const char* resultName(int32_t result);

}  // namespace kvxhost
