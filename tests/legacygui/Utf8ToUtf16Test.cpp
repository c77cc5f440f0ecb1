// UTF-8 decoding for text pins. Expected UTF-16 is written out by hand from the
// Unicode tables, malformed input included (one U+FFFD per maximal invalid part).
#include <gtest/gtest.h>

#include <string>

#include "Utf8ToUtf16.h"

namespace {

// One decoding case: the suffix of the generated test name, the UTF-8 input and the exact UTF-16
// that utf8ToUtf16 must return.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// EXPECT_EQ on std::u16string compares length and every code unit, so a missing, extra or wrong
// U+FFFD fails the case; EmbeddedZero passes only if a zero byte does not end decoding.
TEST_P(Utf8, DecodesToUtf16) { EXPECT_EQ(gmpi_sdk::utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

// Each case runs as Text/Utf8.DecodesToUtf16/<name>, so names must be unique identifiers. Worked
// surrogate case: U+1D11E minus 0x10000 is 0xD11E; 0xD800 + (0xD11E >> 10) gives 0xD834 and 0xDC00
// + (0xD11E & 0x3FF) gives 0xDD1E. By contrast, F0 9D 84 followed by z yields a single U+FFFD
// because those three bytes are a valid start cut short, while C0 AF yields two because C0 can
// never begin a sequence.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8,
    ::testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "C#4", u"C#4"},
                      Utf8Case{"EmbeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00E9"},                  // é
                      Utf8Case{"ThreeBytes", "\xE2\x99\xAF", u"\u266F"},            // ♯
                      Utf8Case{"LastBmp", "\xEF\xBF\xBF", u"\uFFFF"},
                      Utf8Case{"FourBytesToSurrogates", "\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},  // U+1D11E
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                      Utf8Case{"StrayContinuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"OverlongTwoBytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"BeyondLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"TruncatedAtEnd", "ab\xE2\x99", u"ab\uFFFD"},
                      Utf8Case{"TruncatedBeforeAscii", "\xF0\x9D\x84z", u"\uFFFDz"},
                      Utf8Case{"InvalidLeadBytes", "\xF5\xFF", u"\uFFFD\uFFFD"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
