// The one UTF-8 decoder and encoder. Expected UTF-16 is written out by hand from the Unicode
// tables; malformed input gives one U+FFFD per maximal subpart of an ill-formed
// sequence, and the byte that ends a bad sequence is decoded on its own.
#include <gtest/gtest.h>

#include <string>

#include "Utf8.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesToUtf16) { EXPECT_EQ(gmpi_sdk::utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WellFormed, Utf8,
    ::testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "C#4", u"C#4"},
                      Utf8Case{"EmbeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00E9"},        // é
                      Utf8Case{"ThreeBytes", "\xE2\x99\xAF", u"\u266F"},  // ♯
                      Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
                      Utf8Case{"LastBmp", "\xEF\xBF\xBF", u"\uFFFF"},
                      Utf8Case{"FourBytesToSurrogates", "\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},  // U+1D11E
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Malformed, Utf8,
    ::testing::Values(
        Utf8Case{"StrayContinuation", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"TwoStrayContinuations", "\x80\xBF", u"\uFFFD\uFFFD"},
        Utf8Case{"OverlongTwoBytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        Utf8Case{"OverlongTwoBytesC1", "\xC1\xBF", u"\uFFFD\uFFFD"},
        Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"OverlongFourBytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB2\xA9", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"BeyondLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"InvalidLeadBytes", "\xF5\xF8\xFC\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"LeadAtEnd", "a\xC2", u"a\uFFFD"},
        Utf8Case{"TruncatedAtEnd", "ab\xE2\x99", u"ab\uFFFD"},
        // A truncated sequence is one U+FFFD and never takes the character after it.
        Utf8Case{"TruncatedBeforeAscii", "\xF0\x9D\x84z", u"\uFFFDz"},
        Utf8Case{"TruncatedBeforeTwoBytes", "\xE2\x99\xC3\xA9", u"\uFFFD\u00E9"},
        Utf8Case{"TruncatedBeforeLead", "\xC3\xE2\x99\xAF", u"\uFFFD\u266F"},
        // The example of the Unicode standard's chapter on U+FFFD substitution.
        Utf8Case{"StandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

class Utf16 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16, EncodesToUtf8) { EXPECT_EQ(gmpi_sdk::utf16ToUtf8(GetParam().utf16), GetParam().utf8); }

const char16_t high = 0xD83D, low = 0xDE00;
const std::string fffd = "\xEF\xBF\xBD";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16,
    ::testing::Values(Utf16Case{"Empty", u"", ""}, Utf16Case{"Ascii", u"abc", "abc"},
        Utf16Case{"Nul", std::u16string(1, u'\0'), std::string(1, '\0')},
        Utf16Case{"TwoBytes", u"\u0080\u00E9\u07FF", "\xC2\x80\xC3\xA9\xDF\xBF"},
        Utf16Case{"ThreeBytes", u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        Utf16Case{"Pair", {high, low}, "\xF0\x9F\x98\x80"},
        Utf16Case{"LastPlane", {char16_t(0xDBFF), char16_t(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
        // Unpaired surrogates: one U+FFFD each, so the result is always well-formed.
        Utf16Case{"LoneHigh", {u'a', high, u'b'}, "a" + fffd + "b"},
        Utf16Case{"HighAtTheEnd", {u'a', high}, "a" + fffd}, Utf16Case{"LoneLow", {low}, fffd},
        Utf16Case{"Reversed", {low, high}, fffd + fffd},
        Utf16Case{"HighBeforeAPair", {high, high, low}, fffd + "\xF0\x9F\x98\x80"}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

TEST(Utf8, EveryCodePointSurvivesTheRoundTrip) {
    std::u16string all;
    for (uint32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            all += static_cast<char16_t>(c);
        } else {
            all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(gmpi_sdk::utf8ToUtf16(gmpi_sdk::utf16ToUtf8(all)), all);
}

}  // namespace
