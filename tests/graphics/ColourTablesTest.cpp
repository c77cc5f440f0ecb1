// The colour tables against values computed here from the sRGB and gamma formulas, the
// round trip of every code, and the strict comparison at every midpoint.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ColourTables.h"

using namespace gmpi_gui;

namespace {

// The textbook sRGB decode, in double, rounded to float once.
float srgbDecode(double c) { return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)); }

TEST(ColourTables, EveryEntryMatchesTheFormula) {
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const double c = i / 255.0;
        EXPECT_EQ(toLinearTable()[i], srgbDecode(c));
        EXPECT_EQ(gammaToLinearTable()[i], static_cast<float>(std::pow(c, 2.2)));
        const float midpoint = i == 0 ? 0.0f : srgbDecode((static_cast<float>(i) - 0.5f) / 255.0);
        EXPECT_EQ(midpointTable()[i], midpoint);
        EXPECT_EQ(toLinear(static_cast<uint8_t>(i)), toLinearTable()[i]);
        EXPECT_EQ(gammaToLinear(static_cast<uint8_t>(i)), gammaToLinearTable()[i]);
    }
}

TEST(ColourTables, ReferenceValuesAndLayout) {
    EXPECT_EQ(toLinear(0), 0.0f);
    EXPECT_EQ(toLinear(255), 1.0f);
    EXPECT_FLOAT_EQ(toLinear(20), 0.0069954102f);
    EXPECT_FLOAT_EQ(toLinear(22), 0.0080231931f);
    EXPECT_FLOAT_EQ(toLinear(128), 0.2158605009f);
    EXPECT_FLOAT_EQ(toLinear(176), 0.4341536462f);
    EXPECT_FLOAT_EQ(toLinear(205), 0.6104955673f);
    EXPECT_FLOAT_EQ(midpointTable()[128], 0.2140411437f);
    EXPECT_FLOAT_EQ(gammaToLinear(128), 0.2195197f);
    EXPECT_NE(gammaToLinear(128), toLinear(128));
    // Pixel code walks the second and third tables from the first.
    EXPECT_EQ(gammaToLinearTable(), toLinearTable() + 256);
    EXPECT_EQ(midpointTable(), toLinearTable() + 512);
}

TEST(ColourTables, EveryCodeRoundTrips) {
    for (int k = 0; k < 256; ++k) EXPECT_EQ(linearToSrgbByte(toLinear(static_cast<uint8_t>(k))), k) << k;
}

TEST(ColourTables, AValueOnAMidpointGoesToTheLowerCode) {
    for (int k = 1; k < 256; ++k) {
        SCOPED_TRACE(k);
        const float m = midpointTable()[k];
        EXPECT_EQ(linearToSrgbByte(m), k - 1);
        EXPECT_EQ(linearToSrgbByte(std::nextafter(m, 2.0f)), k);
    }
}

TEST(ColourTables, ValuesOutsideTheRangeAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        int code;
    };
    for (const Case& c : {Case{0.0f, 0}, Case{-0.0f, 0}, Case{-1.0f, 0}, Case{-inf, 0}, Case{nan, 0}, Case{1.0f, 255},
                          Case{1.5f, 255}, Case{inf, 255}, Case{1e-30f, 0}}) {
        EXPECT_EQ(linearToSrgbByte(c.x), c.code) << c.x;
    }
}

}  // namespace
