// The one UTF-8 decoder. Expected UTF-16 is written out by hand from the Unicode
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

}  // namespace
