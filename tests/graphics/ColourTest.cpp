// Colours from bytes, packed values and pin texts.
#include <gtest/gtest.h>

#include <string>

#include "Colour.h"
#include "ColourTables.h"

using namespace gmpi_gui;

namespace {

// packed is the expected 32-bit value, with alpha in the top byte, then red, green and blue.
struct TextCase {
    const char* name;
    std::u16string text;
    uint32_t packed;
};

class ColourText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ColourText, ReadsAsAHexadecimalNumber) {
    // On failure, the actual value is streamed in hexadecimal.
    EXPECT_EQ(parseColourText(GetParam().text), GetParam().packed) << std::hex << parseColourText(GetParam().text);
}

// "FF" followed by ten thousand zeros, a value far past 32 bits, which must saturate instead of
// wrapping.
const std::u16string longText = u"FF" + std::u16string(10000, u'0');

// Texts of six characters or fewer gain an opaque 0xFF alpha, and longer texts keep their top
// byte, so the "0x" prefix counts toward the length ("0x00FF00" gives alpha 0). Overflow saturates
// to 0xFFFFFFFF for either sign, "-FFFFFFFF" negates to 1, parsing stops at the first non-hex
// character, and text with no digits gives opaque black.
INSTANTIATE_TEST_SUITE_P(
    Texts, ColourText,
    ::testing::Values(
        TextCase{"RedIsOpaque", u"FF0000", 0xFFFF0000}, TextCase{"EightDigitsCarryAlpha", u"80FF0000", 0x80FF0000},
        TextCase{"EmptyIsOpaqueBlack", u"", 0xFF000000},
        TextCase{"SevenCharactersKeepTheirAlpha", u"1FF0000", 0x01FF0000}, TextCase{"LowerCase", u"ff00ff", 0xFFFF00FF},
        TextCase{"LeadingBlanks", u" \t ff", 0xFF0000FF}, TextCase{"HexPrefix", u"0x1234", 0xFF001234},
        TextCase{"PrefixCountsAsText", u"0x00FF00", 0x0000FF00}, TextCase{"Plus", u"+12", 0xFF000012},
        TextCase{"MinusNegates", u"-1", 0xFFFFFFFF}, TextCase{"MinusLong", u"-FFFFFFFF", 0x00000001},
        TextCase{"PastThirtyTwoBits", u"123456789", 0xFFFFFFFF},
        TextCase{"NegativePastThirtyTwoBits", u"-123456789", 0xFFFFFFFF},
        TextCase{"ThousandsOfDigits", longText, 0xFFFFFFFF},
        TextCase{"LeadingZerosDoNotOverflow", u"000000000000000000ff", 0x000000FF},
        TextCase{"NoDigits", u"zz", 0xFF000000}, TextCase{"StopsAtANonDigit", u"12zz34", 0xFF000012},
        TextCase{"PrefixWithoutDigits", u"0xg", 0xFF000000}, TextCase{"SignThenBlank", u"- 1", 0xFF000000},
        TextCase{"WideDigitIsNoDigit", u"\uFF11", 0xFF000000},
        TextCase{"LoneSurrogate", std::u16string(1, char16_t(0xD800)), 0xFF000000}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Colour, FromPackedBytesAndText) {
    const Color red = colourFromText(u"FF0000");
    EXPECT_EQ(red.r, 1.0f);
    EXPECT_EQ(red.g, 0.0f);
    EXPECT_EQ(red.b, 0.0f);
    EXPECT_EQ(red.a, 1.0f);
    const Color halfRed = colourFromText(u"80FF0000");
    EXPECT_EQ(halfRed.r, 1.0f);
    // Alpha 0x80 becomes 128/255, about 0.50196.
    EXPECT_NEAR(halfRed.a, 0.50196f, 1e-5);
    const Color black = colourFromText(u"");
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);
    EXPECT_EQ(black.a, 1.0f);

    const Color packed = colourFromPacked(0x80FF8001);
    EXPECT_EQ(packed.r, 1.0f);
    EXPECT_EQ(packed.g, toLinear(0x80));
    EXPECT_EQ(packed.b, toLinear(0x01));
    // Alpha is scaled linearly by about 1/255, while the colour channels go through the sRGB table
    // with toLinear.
    EXPECT_EQ(packed.a, 128 * 0.003921569f);
    EXPECT_EQ(colourFromPacked(0xFF000000).a, 255 * 0.003921569f);

    const Color bytes = colourFromBytes(205, 176, 128);
    EXPECT_EQ(bytes.r, toLinear(205));
    EXPECT_EQ(bytes.g, toLinear(176));
    EXPECT_EQ(bytes.b, toLinear(128));
    EXPECT_EQ(bytes.a, 1.0f);
    // colourFromBytes defaults alpha to 1, and a given float alpha is passed through unchanged.
    EXPECT_EQ(colourFromBytes(1, 2, 3, 0.25f).a, 0.25f);
}

}  // namespace
