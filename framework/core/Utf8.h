// UTF-8 to UTF-16 and back: the one decoder and the one encoder the libraries and the
// host share. Text pins and module IDs are UTF-16 (char16_t); patch files, terminals, the
// legacy GUI's UTF-8 assignments and the text handed to the host's drawing and menu
// calls are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace gmpi_sdk {

/// Decodes UTF-8. Malformed input never stops the conversion: each maximal subpart of an
/// ill-formed sequence (a stray continuation byte, a truncated, overlong or out-of-range
/// sequence, an encoded surrogate, a byte that never starts a sequence) becomes one
/// U+FFFD, and the byte that ended it is decoded afresh, so a truncated sequence never
/// swallows the character after it. Code points above U+FFFF become surrogate pairs.
/// Throws only what allocating the result throws.
std::u16string utf8ToUtf16(std::string_view utf8);

/// Encodes UTF-16 as UTF-8, appending to out (its earlier content is kept). Invalid UTF-16
/// never stops the conversion: each unpaired surrogate becomes U+FFFD, so the result is
/// always well-formed UTF-8. Throws only what allocating the result throws.
void appendUtf8(std::u16string_view utf16, std::string& out);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace gmpi_sdk
