// Text the host needs at the binary interface: module IDs and text pins are UTF-16
// (char16_t), files and terminals UTF-8. Decoding UTF-8 is the framework's one decoder
// (utf8ToUtf16 in Utf8.h), shared with the libraries.
#pragma once

#include <cstdint>
#include <string>

#include "Utf8.h"

namespace kvxhost {

// Unpaired surrogates are written as they stand (three bytes), never dropped.
std::string toUtf8(const std::u16string& text);
// "ok", "failed (RESULT_FAIL)", ...: the one place result codes become words.
const char* resultName(int32_t result);

}  // namespace kvxhost
