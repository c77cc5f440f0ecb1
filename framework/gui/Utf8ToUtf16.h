// UTF-8 to UTF-16 text conversion for GUI text pins, which hold UTF-16 code units.
#pragma once

#include <string>

namespace gmpi_sdk {

// Decodes UTF-8. Malformed input never stops the conversion: each maximal invalid
// subsequence (a stray continuation byte, a truncated or overlong sequence, an encoded
// surrogate, a value past U+10FFFF) becomes one U+FFFD. Code points above U+FFFF become
// surrogate pairs. Throws only what allocating the result throws.
std::u16string utf8ToUtf16(const std::string& utf8);

}  // namespace gmpi_sdk
