/*
 * Converts between UTF-8 and UTF-16 with no shared state. The decoder picks a sequence length and
 * a second-byte range from the lead byte and shifts six bits in per continuation byte. The encoder
 * joins surrogate pairs into one code point before writing one to four bytes. utf16ToUtf8 is
 * appendUtf8 into an empty string.
 */
#include "Utf8.h"

#include <cstdint>

namespace gmpi_sdk {
namespace {

constexpr char16_t replacement = u'\uFFFD';

bool isContinuation(uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for the worst case: each byte yields at most one code unit, and a four-byte sequence
    // yields only two.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = p[i];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Sequence length and the allowed range of the second byte, which rules out
        // overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            // E0 with a second byte below A0 would be overlong; ED above 9F would encode a
            // surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            // F0 below 90 is overlong; F4 above 8F goes past U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // C0, C1, F5 to FF and stray continuation bytes start nothing, so each becomes one
            // U+FFFD.
            out += replacement;
            ++i;
            continue;
        }
        size_t taken = 1;
        bool valid = true;
        for (; taken < length; ++taken) {
            if (i + taken >= n) {
                valid = false;
                break;
            }
            const uint8_t b = p[i + taken];
            const bool inRange = taken == 1 ? (b >= low && b <= high) : isContinuation(b);
            if (!inRange) {
                valid = false;
                break;
            }
            code = (code << 6) | (b & 0x3Fu);
        }
        // taken stops at the failing byte, which is then decoded afresh; for example, E2 82 41
        // gives U+FFFD then 'A'.
        i += taken;
        if (!valid) {
            out += replacement;
        } else if (code >= 0x10000) {
            // For example, U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

void appendUtf8(std::u16string_view utf16, std::string& out) {
    out.reserve(out.size() + utf16.size());
    const size_t n = utf16.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t code = utf16[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            // A pair needs a high surrogate followed by a low one; a low surrogate first, or a
            // high one at the end, is unpaired.
            const bool pairs = code <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF;
            if (pairs) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the
                // low unit is skipped.
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(utf16[i + 1]) - 0xDC00);
                ++i;
            } else {
                code = replacement;
            }
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    appendUtf8(utf16, out);
    return out;
}

}  // namespace gmpi_sdk
