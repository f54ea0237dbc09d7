#include "userlog/decode.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrona {
namespace {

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
    for (unsigned b = 0; b < 256; ++b)
        masks.insert(std::string(view(flag_mask(static_cast<unsigned char>(b)))));
    EXPECT_EQ(masks.size(), 256u);
}

std::array<unsigned char, 50> field_of(std::string_view bytes) {
    std::array<unsigned char, 50> field{};
    for (std::size_t i = 0; i < bytes.size() && i < field.size(); ++i)
        field[i] = static_cast<unsigned char>(bytes[i]);
    return field;
}

TEST(NameText, StopsAtTheFirstZeroByteAndPadsToFifty) {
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

TEST(TimeText, OnlyAnEmptyFieldGivesTheSmallestText) {
    // " 0:00" is the least of all time texts in byte order, and only n = 0 with a third
    // byte of 0, 100 or 200 gives it.
    for (unsigned a = 0; a < 256; a += 5)
        for (unsigned b = 0; b < 256; b += 17)
            for (unsigned c = 0; c < 256; c += 3) {
                const std::array<unsigned char, 3> f = {static_cast<unsigned char>(a),
                                                        static_cast<unsigned char>(b),
                                                        static_cast<unsigned char>(c)};
                const short_text text = time_text(f);
                const std::string_view t = text.view();
                EXPECT_GE(t, " 0:00");
                EXPECT_EQ(t == " 0:00", a == 0 && b == 0 && c % 100 == 0);
            }
}

TEST(TimeTextOrder, OrdersFieldsAsTheirTextsAreOrderedByteByByte) {
    // Every pair of hours bytes against the texts themselves, sorted; 255,b and 0,b+1 are
    // the same n and must have the same place.
    std::vector<std::array<unsigned char, 3>> fields;
    for (unsigned second = 0; second < 256; ++second)
        for (unsigned first = 0; first < 256; ++first)
            fields.push_back({static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                              static_cast<unsigned char>((first * 7 + second) % 256)});
    auto text_of = [](const std::array<unsigned char, 3>& f) {
        return std::string(time_text(f).view());
    };
    std::sort(fields.begin(), fields.end(),
              [&](const auto& a, const auto& b) { return text_of(a) < text_of(b); });
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const unsigned before = time_text_order(fields[i - 1]), here = time_text_order(fields[i]);
        if (text_of(fields[i - 1]) == text_of(fields[i])) {
            ASSERT_EQ(before, here) << text_of(fields[i]);
        } else {
            ASSERT_LT(before, here) << text_of(fields[i - 1]) << " / " << text_of(fields[i]);
        }
    }
    const std::array<unsigned char, 3> empty = {0, 0, 0};
    EXPECT_EQ(time_text_order(empty), 0u);  // " 0:00", the least
}

}  // namespace
}  // namespace veltrona
