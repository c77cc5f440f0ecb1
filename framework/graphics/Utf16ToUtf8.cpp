#include "Utf16ToUtf8.h"

#include <cstdint>

namespace gmpi_gui {

const Utf16ToUtf8& Utf16ToUtf8::shared() {
    static const Utf16ToUtf8 converter;
    return converter;
}

std::string Utf16ToUtf8::convert(std::u16string_view text) const {
    std::string out;
    append(text, out);
    return out;
}

void Utf16ToUtf8::append(std::u16string_view text, std::string& out) const {
    out.reserve(out.size() + text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            const bool pairs = code <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (pairs) {
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
                ++i;
            } else {
                code = 0xFFFD;  // an unpaired surrogate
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

std::string toUtf8(std::u16string_view text) { return Utf16ToUtf8::shared().convert(text); }

}  // namespace gmpi_gui
