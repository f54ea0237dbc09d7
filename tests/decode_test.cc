/*
 * Checks how raw bytes of a user record become text: flag bytes as masks of dots and X, names as
 * fifty padded characters, and three-byte times as hours and minutes. Small tables pin the chosen
 * values, and two loops go through every possible input, one for the masks and one to hold
 * time_recorded to what time_text shows.
 */
#include "userlog/decode.h"

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace veltrona {
namespace {

// The leftmost character is bit 7: 0x5A is 01011010, shown as .X.XX.X. with its dots for zeros.
TEST(FlagMask, ShowsTheMostSignificantBitFirst) {
    const std::pair<unsigned char, const char*> cases[] = {
        {0x00, "........"}, {0x01, ".......X"}, {0x04, ".....X.."}, {0x05, ".....X.X"},
        {0x5A, ".X.XX.X."}, {0x7F, ".XXXXXXX"}, {0x80, "X......."}, {0x81, "X......X"},
        {0xA5, "X.X..X.X"}, {0xFE, "XXXXXXX."}, {0xFF, "XXXXXXXX"},
    };
    for (const auto& [byte, expected] : cases) EXPECT_EQ(view(flag_mask(byte)), expected) << +byte;
}

TEST(FlagMask, EveryByteHasItsOwnMask) {
    std::set<std::string> masks;
    // A wider type than the byte, because an unsigned char would wrap from 255 to 0 and never end
    // the loop.
    for (unsigned b = 0; b < 256; ++b)
        masks.insert(std::string(view(flag_mask(static_cast<unsigned char>(b)))));
    EXPECT_EQ(masks.size(), 256u);
}

// Fills up with zero bytes what `bytes` leaves short and drops what goes beyond fifty.
std::array<unsigned char, 50> field_of(std::string_view bytes) {
    std::array<unsigned char, 50> field{};
    for (std::size_t i = 0; i < bytes.size() && i < field.size(); ++i)
        field[i] = static_cast<unsigned char>(bytes[i]);
    return field;
}

TEST(NameText, StopsAtTheFirstZeroByteAndPadsToFifty) {
    // The lengths are given because a literal with a zero byte inside would otherwise end there.
    // Control bytes pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("USER ONE\0", 9) + std::string(41, 'X'), "USER ONE" + std::string(42, ' ')},
        {std::string(50, '\0'), std::string(50, ' ')},
        {std::string(50, 'A'), std::string(50, 'A')},
        {std::string("  GUEST\0ZZZ", 11), "  GUEST" + std::string(43, ' ')},
        {std::string("\x1B[2J\x07 \xFF", 7) + std::string(43, ' '),
         std::string("\x1B[2J\x07 \xFF", 7) + std::string(43, ' ')},
    };
    for (const auto& [field, expected] : cases) {
        const auto text = name_text(field_of(field));
        EXPECT_EQ(view(text), expected);
        EXPECT_EQ(view(text).find('\0'), std::string_view::npos);
    }
}

TEST(TimeText, UsesBase255HoursAndTheLastTwoDigitsOfTheThirdByte) {
    struct time_case {
        unsigned char first, second, third;
        const char* expected;
    };
    // Hours are first + 255 * second: 44 and 1 give 299. Minutes are the third byte modulo 100, so
    // 60 stays 60 and 255 gives 55.
    const time_case cases[] = {
        {0, 0, 0, " 0:00"},          {1, 0, 5, " 1:05"},           {9, 0, 0, " 9:00"},
        {10, 0, 0, " 10:00"},        {30, 0, 59, " 30:59"},        {0, 0, 60, " 0:60"},
        {0, 0, 100, " 0:00"},        {0, 0, 200, " 0:00"},         {0, 1, 0, " 255:00"},
        {255, 0, 0, " 255:00"},      {1, 1, 1, " 256:01"},         {44, 1, 7, " 299:07"},
        {255, 255, 59, " 65280:59"}, {255, 255, 255, " 65280:55"},
    };
    for (const auto& c : cases) {
        const std::array<unsigned char, 3> field = {c.first, c.second, c.third};
        EXPECT_EQ(time_text(field).view(), c.expected)
            << +c.first << "," << +c.second << "," << +c.third;
    }
}

TEST(TimeRecorded, AgreesWithTheTimeTextForEveryBillingField) {
    // Every one of the 2^24 fields: in use exactly when its text is not " 0:00".
    for (unsigned bytes = 0; bytes < (1u << 24); ++bytes) {
        const std::array<unsigned char, 3> field = {static_cast<unsigned char>(bytes),
                                                    static_cast<unsigned char>(bytes >> 8),
                                                    static_cast<unsigned char>(bytes >> 16)};
        const bool shows_time = time_text(field).view() != " 0:00";
        // A plain comparison, with an assertion only on a mismatch, keeps 16,777,216 rounds quick.
        // A third byte of 100 or 200 with no hours must count as unused.
        if (time_recorded(field) != shows_time) {
            FAIL() << +field[0] << "," << +field[1] << "," << +field[2];
        }
    }
}

}  // namespace
}  // namespace veltrona
