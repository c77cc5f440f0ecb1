#include "Colour.h"

#include "ColourTables.h"

namespace gmpi_gui {
namespace {

// The white space a C library's wide-character number reader skips in the "C" locale.
bool isSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int hexDigit(char16_t c) noexcept {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

Color colourFromBytes(uint8_t red, uint8_t green, uint8_t blue, float alpha) noexcept {
    return Color{toLinear(red), toLinear(green), toLinear(blue), alpha};
}

Color colourFromPacked(uint32_t argb) noexcept {
    return Color{toLinear(static_cast<uint8_t>(argb >> 16)), toLinear(static_cast<uint8_t>(argb >> 8)),
                 toLinear(static_cast<uint8_t>(argb)), static_cast<float>(argb >> 24) * 0.003921569f};
}

uint32_t parseColourText(std::u16string_view text) noexcept {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // "0x" counts as a prefix only when a digit follows; otherwise the "0" is the number.
    if (i + 2 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && hexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;  // keep reading the digits, as the value stays saturated
        }
    }
    uint32_t result = overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    if (negative && !overflow) result = 0u - result;
    if (n < 7) result |= 0xFF000000u;
    return result;
}

Color colourFromText(std::u16string_view text) noexcept { return colourFromPacked(parseColourText(text)); }

}  // namespace gmpi_gui
