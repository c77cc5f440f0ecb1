// The shared UTF-16 to UTF-8 converter: every length of encoding, and unpaired
// surrogates replaced rather than refused.
#include <gtest/gtest.h>

#include <string>

#include "Utf16ToUtf8.h"

using gmpi_gui::Utf16ToUtf8;

namespace {

struct Case {
    const char* name;
    std::u16string in;
    std::string out;
};

class Utf16 : public ::testing::TestWithParam<Case> {};

TEST_P(Utf16, ConvertsToUtf8) { EXPECT_EQ(gmpi_gui::toUtf8(GetParam().in), GetParam().out); }

const char16_t high = 0xD83D, low = 0xDE00;
const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(Texts, Utf16,
                         ::testing::Values(Case{"Empty", u"", ""}, Case{"Ascii", u"abc", "abc"},
                                           Case{"Nul", std::u16string(1, u'\0'), std::string(1, '\0')},
                                           Case{"TwoBytes", u"\u0080\u00E9\u07FF", "\xC2\x80\xC3\xA9\xDF\xBF"},
                                           Case{"ThreeBytes", u"\u0800\u20AC\uFFFF",
                                                "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
                                           Case{"Pair", {high, low}, "\xF0\x9F\x98\x80"},
                                           Case{"LastPlane", {char16_t(0xDBFF), char16_t(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
                                           Case{"LoneHigh", {u'a', high, u'b'}, "a" + fffd + "b"},
                                           Case{"HighAtTheEnd", {u'a', high}, "a" + fffd}, Case{"LoneLow", {low}, fffd},
                                           Case{"Reversed", {low, high}, fffd + fffd},
                                           Case{"HighBeforeAPair", {high, high, low}, fffd + "\xF0\x9F\x98\x80"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Utf16ToUtf8, OneSharedConverterAppendsToWhatIsThere) {
    EXPECT_EQ(&Utf16ToUtf8::shared(), &Utf16ToUtf8::shared());
    std::string out = "x=";
    Utf16ToUtf8::shared().append(u"\u00E9", out);
    EXPECT_EQ(out, "x=\xC3\xA9");
}

}  // namespace
