/*
 * Every conversion forwards to appendUtf8 through one static converter; convert appends to an
 * empty string, so its result holds only the given text.
 */
#include "Utf16ToUtf8.h"

#include "Utf8.h"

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

void Utf16ToUtf8::append(std::u16string_view text, std::string& out) const { gmpi_sdk::appendUtf8(text, out); }

std::string toUtf8(std::u16string_view text) { return Utf16ToUtf8::shared().convert(text); }

}  // namespace gmpi_gui
