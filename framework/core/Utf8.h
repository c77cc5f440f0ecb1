// UTF-8 to UTF-16 decoding: the one decoder the libraries and the host share. Text pins
// and module IDs are UTF-16 (char16_t); patch files, terminals and the legacy GUI's
// UTF-8 assignments are not.
#pragma once

#include <string>
#include <string_view>

namespace gmpi_sdk {

// Decodes UTF-8. Malformed input never stops the conversion: each maximal subpart of an
// ill-formed sequence (a stray continuation byte, a truncated, overlong or out-of-range
// sequence, an encoded surrogate, a byte that never starts a sequence) becomes one
// U+FFFD, and the byte that ended it is decoded afresh, so a truncated sequence never
// swallows the character after it. Code points above U+FFFF become surrogate pairs.
// Throws only what allocating the result throws.
std::u16string utf8ToUtf16(std::string_view utf8);

}  // namespace gmpi_sdk
