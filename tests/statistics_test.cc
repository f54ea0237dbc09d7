#include "userlog/statistics.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"

namespace veltrona {
namespace {

using testing::make_record;
using testing::record_fields;

void add(scan_statistics& stats, const user_record& r) { add_record(stats, r, take_values(r)); }

std::vector<std::string> list_of(const unique_flag_list& list) {
    std::vector<std::string> masks;
    for (std::uint64_t i = 1; i <= list.count; ++i) masks.emplace_back(view(list.elements[i]));
    return masks;
}

TEST(ScanStatistics, EmptyStateHasNoCountsAndNoTime) {
    scan_statistics stats;
    init_statistics(stats);
    for (std::uint64_t c : stats.level_counts) EXPECT_EQ(c, 0u);
    EXPECT_EQ(stats.top_user_count, 0u);
    for (const unique_flag_list& list : stats.unique_flags) {
        EXPECT_EQ(list.count, 0u);
        EXPECT_EQ(view(list.elements[0]), "........");
    }
    for (const billing_maximum& m : stats.billing_maxima) EXPECT_EQ(m.view(), " 0:00");
}

TEST(ScanStatistics, WorkedExampleOfThreeRecords) {
    scan_statistics stats;
    init_statistics(stats);
    for (const user_record& r : testing::worked_example_records()) add(stats, r);

    for (unsigned level = 0; level < 257; ++level)
        EXPECT_EQ(stats.level_counts[level],
                  level == 10 || (level >= 254 && level <= 255) ? 1u : 0u);
    ASSERT_EQ(stats.top_user_count, 2u);
    EXPECT_EQ(stats.top_users[1].view(), " 255 - SYSOP");
    EXPECT_EQ(stats.top_users[2].view(), " 254 - CO-SYSOP");
    EXPECT_EQ(list_of(stats.unique_flags[0]), std::vector<std::string>{});
    EXPECT_EQ(list_of(stats.unique_flags[1]), (std::vector<std::string>{"X......X", ".......X"}));
    EXPECT_EQ(list_of(stats.unique_flags[2]), std::vector<std::string>{".....X.."});
    EXPECT_EQ(list_of(stats.unique_flags[3]), std::vector<std::string>{".......X"});
    EXPECT_EQ(stats.billing_maxima[0].view(), " 9:00");
    EXPECT_EQ(stats.billing_maxima[1].view(), " 0:05");
    for (int k = 2; k < 9; ++k)
        EXPECT_EQ(stats.billing_maxima[static_cast<std::size_t>(k)].view(), " 0:00");
}

TEST(ScanStatistics, BillingMaximumIsTheSameInEitherOrder) {
    for (bool nine_first : {true, false}) {
        record_fields nine, ten;
        nine.billing[4] = {9, 0, 0};
        ten.billing[4] = {10, 0, 0};
        scan_statistics stats;
        init_statistics(stats);
        add(stats, make_record(nine_first ? nine : ten));
        add(stats, make_record(nine_first ? ten : nine));
        EXPECT_EQ(stats.billing_maxima[4].view(), " 9:00");
    }
}

TEST(ScanStatistics, BillingMaximumFollowsByteOrderOfTheTimeTexts) {
    struct billing_case {
        std::array<unsigned char, 3> first, second;
        const char* maximum;
    };
    const billing_case cases[] = {
        {{1, 0, 0}, {10, 0, 0}, " 1:00"},   // ":" ranks above every digit
        {{25, 0, 0}, {0, 1, 0}, " 25:00"},  // " 25:" against " 255:"
        {{0, 0, 5}, {0, 0, 50}, " 0:50"},
        {{0, 0, 60}, {0, 0, 0}, " 0:60"},      // n = 0 but not empty
        {{0, 0, 200}, {0, 0, 100}, " 0:00"},   // empty fields raise nothing
        {{255, 255, 59}, {6, 0, 0}, " 6:00"},  // the longest text is not the greatest
        {{7, 0, 30}, {7, 0, 30}, " 7:30"},
        {{255, 0, 30}, {0, 1, 40}, " 255:40"},  // the same hours in other bytes
    };
    for (const auto& c : cases) {
        for (bool swapped : {false, true}) {
            record_fields a, b;
            a.billing[8] = swapped ? c.second : c.first;
            b.billing[8] = swapped ? c.first : c.second;
            scan_statistics stats;
            init_statistics(stats);
            add(stats, make_record(a));
            add(stats, make_record(b));
            EXPECT_EQ(stats.billing_maxima[8].view(), c.maximum) << c.maximum << swapped;
        }
    }
}

// The billing field of a time text " n:cc", with minutes below 100.
std::array<unsigned char, 3> billing_of(unsigned n, unsigned minutes) {
    const unsigned second = n / 255 < 255 ? n / 255 : 255;
    return {static_cast<unsigned char>(n - 255 * second), static_cast<unsigned char>(second),
            static_cast<unsigned char>(minutes)};
}

TEST(ScanStatistics, BillingMaximumAgreesWithTheTextOrderOverTheWholeRange) {
    // Every n from 0 to 65,280 against maxima of every length, compared with the
    // comparison of the two texts; the minutes matter only at an equal n.
    const unsigned maximum_hours[] = {0,   1,   6,    9,    10,    25,    100,
                                      255, 999, 1000, 6528, 10000, 59999, 65280};
    auto stats = std::make_unique<scan_statistics>();
    int failures = 0;
    for (unsigned max_n : maximum_hours) {
        init_statistics(*stats);
        record_fields first;
        first.billing[0] = billing_of(max_n, 30);
        add(*stats, make_record(first));
        const billing_maximum before = stats->billing_maxima[0];
        const std::string before_text(before.view());
        user_record r = make_record({});
        const auto at = static_cast<std::size_t>(billing_field(r, 0).data() - r.data());
        for (unsigned n = 0; n <= 65280 && failures < 10; ++n)
            for (unsigned m : n == max_n ? std::vector<unsigned>{0, 29, 30, 31, 99}
                                         : std::vector<unsigned>{(n * 7) % 100}) {
                const auto field = billing_of(n, m);
                std::copy(field.begin(), field.end(), r.begin() + static_cast<long>(at));
                stats->billing_maxima[0] = before;
                add(*stats, r);
                const std::string text(time_text(field).view());
                const std::string expected = std::max(before_text, text);
                if (stats->billing_maxima[0].view() != expected) {
                    ++failures;
                    ADD_FAILURE() << "maximum" << before_text << ", field" << text << ": got"
                                  << stats->billing_maxima[0].view();
                }
            }
    }
}

TEST(ScanStatistics, TopUserListStopsAtOneThousandButCountsGoOn) {
    scan_statistics stats;
    init_statistics(stats);
    add(stats, make_record({.name = "NOT A SYSOP", .level = 253}));
    for (int i = 0; i < 1001; ++i) {
        std::string name = "U";
        name += std::to_string(i);
        add(stats, make_record({.name = name, .level = 255}));
    }
    EXPECT_EQ(stats.level_counts[253], 1u);
    EXPECT_EQ(stats.level_counts[255], 1001u);
    EXPECT_EQ(stats.top_user_count, 1000u);
    EXPECT_EQ(stats.top_users[1].view(), " 255 - U0");
    EXPECT_EQ(stats.top_users[1000].view(), " 255 - U999");
}

TEST(ScanStatistics, TopUserEntryTrimsOnlyTrailingSpaces) {
    const unsigned char blank[50] = {' ', ' ', ' '};
    EXPECT_EQ(make_top_user_entry(254, std::span<const unsigned char, 50>(blank)).view(),
              " 254 - ");
    const auto r = make_record({.name = " A  B   ", .level = 254});
    EXPECT_EQ(make_top_user_entry(254, name_field(r)).view(), " 254 -  A  B");
}

TEST(ScanStatistics, FlagListKeepsFirstAppearanceOfAllValues) {
    scan_statistics stats;
    init_statistics(stats);
    // 7 is coprime to 256, so this visits every byte once, in a scrambled order, twice.
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round)
        for (unsigned i = 0; i < 256; ++i) {
            const auto byte = static_cast<unsigned char>(i * 7 + 3);
            if (round == 0 && byte != 0) expected.emplace_back(view(flag_mask(byte)));
            add(stats, make_record({.a3 = byte}));
        }
    EXPECT_EQ(stats.unique_flags[2].count, 255u);
    EXPECT_EQ(list_of(stats.unique_flags[2]), expected);
    EXPECT_TRUE(view(stats.unique_flags[2].elements[256]).find_first_not_of('\0') ==
                std::string_view::npos);
    EXPECT_EQ(stats.unique_flags[0].count, 0u);
}

}  // namespace
}  // namespace veltrona
