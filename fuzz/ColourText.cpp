// Fuzzes the colour-text reader with arbitrary UTF-16 of any length. The C library's
// strtoull (base 16, in the "C" locale) is the oracle for the number: units outside
// ASCII become a character it does not read either. The colour made from the value must
// be the tables' entries for its bytes, all components finite and within 0..1.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Colour.h"
#include "ColourTables.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

uint32_t oracle(const std::u16string& text) {
    std::string ascii(text.size(), 'g');
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] < 0x80) ascii[i] = static_cast<char>(text[i]);
    const char* p = ascii.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    errno = 0;
    const unsigned long long read = std::strtoull(ascii.c_str(), nullptr, 16);
    const bool outOfRange = errno == ERANGE;
    const unsigned long long magnitude = negative ? 0ull - read : read;
    uint32_t value = 0;
    if (outOfRange || magnitude > 0xFFFFFFFFull)
        value = 0xFFFFFFFFu;  // what a 32-bit strtoul answers
    else
        value = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    if (text.size() < 7) value |= 0xFF000000u;
    return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], data, text.size() * 2);

    const uint32_t packed = gmpi_gui::parseColourText(text);
    check(packed == oracle(text));
    const gmpi_gui_api::Color c = gmpi_gui::colourFromText(text);
    check(c.r == gmpi_gui::toLinear(static_cast<uint8_t>(packed >> 16)));
    check(c.g == gmpi_gui::toLinear(static_cast<uint8_t>(packed >> 8)));
    check(c.b == gmpi_gui::toLinear(static_cast<uint8_t>(packed)));
    check(c.a == static_cast<float>(packed >> 24) * 0.003921569f);
    for (float v : {c.r, c.g, c.b, c.a}) check(v >= 0.0f && v <= 1.0f);
    return 0;
}
