/*
 * Checks three number helpers against fixed cases. parseReal accepts a decimal real with
 * surrounding blanks, one sign, digits on either side of the point and an exponent, and gives
 * nothing for anything else. lateralResolution divides, rounds the quotient to four decimals with
 * ties to even, and gives nothing when dividing by zero. numberDisplay writes integers without a
 * point and reals with one, or in exponent form.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ResolutionMath.h"

using namespace oculane;

TEST(ResolutionMath, ParsesDecimalRealsAsTheHostDoes) {
    // Overflow yields HUGE_VAL and underflow a zero; hex, a decimal comma, inner blanks and
    // doubled signs are all rejected.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"6", 6.0},          {" 6.5 ", 6.5},       {"+1e-3", 0.001},     {"-0.25", -0.25}, {"1.", 1.0},
        {".5", 0.5},         {"1E2", 100.0},       {"1e400", HUGE_VAL},  {"-1e-400", -0.0},
        {"", std::nullopt},  {"  ", std::nullopt}, {"-", std::nullopt},  {".", std::nullopt},
        {"1e", std::nullopt}, {"1e+", std::nullopt}, {"1,5", std::nullopt}, {"+-1", std::nullopt},
        {"--1", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseReal(text), expected) << '"' << text << '"';
}

TEST(ResolutionMath, LateralResolutionRoundsTheExactQuotientHalfToEven) {
    EXPECT_EQ(lateralResolution(6, 512), 0.0117);  // 0.01171875
    EXPECT_EQ(lateralResolution(6, 300), 0.02);
    EXPECT_EQ(lateralResolution(-6, 512), -0.0117);
    // The double nearest 0.0003 is a little under it, so the quotient falls below the 0.00015 tie
    // and rounds down to 0.0001.
    EXPECT_EQ(lateralResolution(0.0003, 2), 0.0001);  // 0.00015 lies just below the tie
    EXPECT_EQ(lateralResolution(0.0005, 2), 0.0003);  // 0.00025 lies just above it
    EXPECT_EQ(lateralResolution(1, 0), std::nullopt);
}

TEST(ResolutionMath, IntegersShowWithoutAPointRealsWithOne) {
    EXPECT_EQ(numberDisplay(std::int64_t{1}), "1");
    EXPECT_EQ(numberDisplay(1.0), "1.0");
    EXPECT_EQ(numberDisplay(6.0), "6.0");
    EXPECT_EQ(numberDisplay(0.0117), "0.0117");
    EXPECT_EQ(numberDisplay(-0.0), "-0.0");
    // Small reals switch to exponent form with a two-digit exponent.
    EXPECT_EQ(numberDisplay(1e-05), "1e-05");
}
