/*
 * Checks the number formatting functions by comparing whole output strings, padding and marks
 * included, with tables of expected text. The tables put values on both sides of each limit: the
 * last that fits a field, the first that does not, and the largest 64-bit number. The last test
 * takes its expected text from std::to_string instead, so it covers lengths that the tables pass
 * over. The tests share no state and can run in any order.
 */
#include "format/number.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrona {
namespace {

struct number_case {
    std::uint64_t value;
    const char* expected;
};

// Nine digits and two commas fill the eleven positions exactly, so 999,999,999 is the last value
// that fits. A wider one is written in full behind a % and makes the text longer; it is never cut.
TEST(GroupedCount, FillsElevenPositionsAndMarksOverflow) {
    const number_case cases[] = {
        {0, "          0"},
        {7, "          7"},
        {999, "        999"},
        {1000, "      1,000"},
        {1234, "      1,234"},
        {1234567, "  1,234,567"},
        {123456789, "123,456,789"},
        {999999999, "999,999,999"},
        {1234567890, "%1,234,567,890"},
        {UINT64_MAX, "%18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(grouped_count(c.value).view(), c.expected) << c.value;
}

TEST(LevelField, RightAlignsInThreePositions) {
    const number_case cases[] = {
        {0, " Priv   0"},   {7, " Priv   7"},      {42, " Priv  42"},
        {254, " Priv 254"}, {1000, " Priv %1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(level_field(c.value).view(), c.expected) << c.value;
}

TEST(MaskedNumber, KeepsLiteralsAfterTheField) {
    EXPECT_EQ(masked_number("[##]", 5).view(), "[ 5]");
    EXPECT_EQ(masked_number("[##]", 123).view(), "[%123]");
}

// The literals take 13 characters, the overflow mark 1, and the twenty digits with six commas 26:
// 40 in all.
TEST(MaskedNumber, TheLongestMaskHoldsTheWidestValue) {
    // The longest a mask may be: its literals and the widest value fill the short text.
    EXPECT_EQ(masked_number("Total users: #,###", UINT64_MAX).view(),
              "Total users: %18,446,744,073,709,551,615");
}

// The second append lands exactly on the capacity and must succeed. The third must throw and leave
// the earlier text as it was.
TEST(ShortText, RefusesMoreThanItHolds) {
    short_text text;
    text.append(std::string(short_text::capacity - 1, 'x'));
    text.append("y");
    EXPECT_THROW(text.append("z"), std::length_error);
    EXPECT_EQ(text.view(), std::string(short_text::capacity - 1, 'x') + "y");
}

TEST(FreeNumber, WritesDigitsInFullUpToTheSignificantDigits) {
    const number_case seven[] = {
        {0, " 0 "},
        {12, " 12 "},
        {254, " 254 "},
        {1200, " 1200 "},
        {1234, " 1234 "},
        {4194303, " 4194303 "},
        {9999999, " 9999999 "},
        {10000000, " 1E+7 "},
        {12345678, " 1.234568E+7 "},
        {12345650, " 1.234565E+7 "},
        {12345645, " 1.234565E+7 "},  // half up on the first dropped digit
        {99999995, " 1E+8 "},         // the carry raises the power
        {99999994, " 9.999999E+7 "},
        {UINT64_MAX, " 1.844674E+19 "},
    };
    for (const auto& c : seven) EXPECT_EQ(free_number(c.value, 7).view(), c.expected) << c.value;

    // UINT64_MAX begins 184467440737095 and its sixteenth digit is 5, so the last digit kept
    // rounds up to 6.
    const number_case fifteen[] = {
        {0, " 0 "},
        {1200, " 1200 "},
        {999999999999999, " 999999999999999 "},
        {1000000000000000, " 1E+15 "},
        {UINT64_MAX, " 1.84467440737096E+19 "},
    };
    for (const auto& c : fifteen) EXPECT_EQ(free_number(c.value, 15).view(), c.expected) << c.value;
}

TEST(NumberText, IsFreeNumberWithoutTheTrailingSpace) {
    const number_case cases[] = {
        {0, " 0"}, {5, " 5"}, {254, " 254"}, {65280, " 65280"}, {10000000, " 1E+7"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value).view(), c.expected) << c.value;
}

TEST(Digits, EveryLengthFromOneToTwentyAtBothEnds) {
    // Each length must come out right at its smallest and its largest value.
    std::vector<std::uint64_t> values = {0, UINT64_MAX};
    std::uint64_t power = 1;
    // Stops at 10^19, the smallest twenty-digit value; one more multiplication would overflow 64
    // bits. UINT64_MAX, already in the list, is the largest of that length.
    for (int digits = 1; digits < 20; ++digits) {
        power *= 10;
        values.push_back(power - 1);
        values.push_back(power);
    }
    for (std::uint64_t v : values) {
        const std::string digits = std::to_string(v);
        // Twenty positions hold the widest value, so no overflow mark can appear and only leading
        // spaces need removing.
        const short_text masked = masked_number("####################", v);
        std::string_view all = masked.view();
        all.remove_prefix(all.find_first_not_of(' '));
        EXPECT_EQ(all, digits);
        // Beyond fifteen digits free_number turns to the exponent form, which plain digits cannot
        // match.
        if (digits.size() <= 15) {
            EXPECT_EQ(free_number(v, 15).view(), " " + digits + " ");
        }
    }
}

}  // namespace
}  // namespace veltrona
