/*
 * Checks three text helpers against tables of inputs: numberText's float spelling, roundHalfEven
 * at a given number of decimal digits, and splitExtension's split of a path into root and
 * extension.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TextForms.h"

using namespace oculane;

// Whole numbers keep ".0", and exponent form starts at 1e16 and below 1e-4. 1/3 prints in full (16
// digits), and NaN and infinity print as "nan" and "-inf".
TEST(TextForms, NumberText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {640.0, "640.0"}, {0.1, "0.1"},       {-2.5, "-2.5"},         {1e-05, "1e-05"},  {0.0001, "0.0001"},
        {1e16, "1e+16"},  {1.5e16, "1.5e+16"}, {123456789.0, "123456789.0"}, {0.0, "0.0"}, {1.0 / 3, "0.3333333333333333"},
        {NAN, "nan"},     {-INFINITY, "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(numberText(value), text) << value;
}

TEST(TextForms, RoundHalfEven) {
    // Exact ties go to even (2.5 gives 2, 0.125 gives 0.12). But 0.00015 gives 0.0001 and -0.00035
    // gives -0.0003, so the stored binary value is what gets rounded.
    const std::vector<std::tuple<double, int, double>> cases = {
        {0.5, 0, 0.0}, {1.5, 0, 2.0}, {2.5, 0, 2.0}, {-2.5, 0, -2.0}, {2.675, 1, 2.7}, {0.125, 2, 0.12}, {3.7, 0, 4.0},
        {0.00015, 4, 0.0001}, {6.0 / 512, 4, 0.0117}, {0.01171875, 6, 0.011719}, {-0.00035, 4, -0.0003},
    };
    for (const auto& [value, digits, expected] : cases) EXPECT_DOUBLE_EQ(roundHalfEven(value, digits), expected) << value;
}

TEST(TextForms, SplitExtension) {
    // Only the last dot of the final path component splits, and leading dots do not count. So
    // ".bashrc" has no extension, "..hidden.mat" splits at ".mat", and "name." keeps "." as its
    // extension.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"scan.foct", "scan", ".foct"},   {"a/b.tar.gz", "a/b.tar", ".gz"}, {".bashrc", ".bashrc", ""},
        {"dir.d/file", "dir.d/file", ""}, {"..hidden.mat", "..hidden", ".mat"}, {"name.", "name", "."},
        {"plain", "plain", ""},
    };
    for (const auto& [path, root, ext] : cases) EXPECT_EQ(splitExtension(path), std::make_pair(root, ext)) << path;
}
