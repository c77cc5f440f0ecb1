// The drawing wrappers' shared UTF-16 to UTF-8 converter: one object for the library,
// on the framework's encoder (whose cases are in tests/core/Utf8Test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "Utf16ToUtf8.h"

using gmpi_gui::Utf16ToUtf8;

namespace {

TEST(Utf16ToUtf8, OneSharedConverterAppendsToWhatIsThere) {
    EXPECT_EQ(&Utf16ToUtf8::shared(), &Utf16ToUtf8::shared());
    std::string out = "x=";
    Utf16ToUtf8::shared().append(u"\u00E9", out);
    EXPECT_EQ(out, "x=\xC3\xA9");
    const char16_t loneHigh[] = {u'a', char16_t(0xD83D)};
    EXPECT_EQ(gmpi_gui::toUtf8({loneHigh, 2}), "a\xEF\xBF\xBD") << "never an exception out of render";
}

}  // namespace
