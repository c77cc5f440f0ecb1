// Text the host needs at the binary interface: module IDs and text pins are UTF-16
// (char16_t), files and terminals UTF-8. Decoding and encoding are the framework's
// (Utf8.h), shared with the libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Utf8.h"

namespace kvxhost {

// Each unpaired surrogate becomes U+FFFD, so logs and reports stay well-formed UTF-8.
std::string toUtf8(const std::u16string& text);
// "ok", "failed (RESULT_FAIL)", ...: the one place result codes become words.
const char* resultName(int32_t result);
// "12.5 MB", "3.0 KB": a file's size for messages.
std::string sizeText(size_t bytes);

}  // namespace kvxhost
