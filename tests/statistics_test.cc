/*
 * Feeds user records, most of them built field by field with make_record, into a scan_statistics
 * and checks the totals that come out. One state gathers four things as records are added: a count
 * per level, a capped list of top users, four lists of flag values and nine marks for billing
 * classes with time in them. Each test starts from its own zeroed state, and the order of the
 * records matters because the lists keep first appearances. The last test takes add_record, one
 * record at a time, as the reference for add_records, which takes a span.
 */
#include "userlog/statistics.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"

namespace veltrona {
namespace {

using testing::make_record;
using testing::record_fields;

// Only the first count entries are compared; what the array holds behind them is no part of the
// list.
std::vector<unsigned> values_of(const unique_flags& flags) {
    return {flags.values.begin(), flags.values.begin() + static_cast<long>(flags.count)};
}

// The whole fixed-size field is returned, padding included, so a full comparison must spell out
// the zeros: "SYSOP" is 5 bytes and needs 45 more to make 50.
std::string name_of(const top_user& user) {
    return {reinterpret_cast<const char*>(user.name.data()), user.name.size()};
}

// The braces zero the whole state, and the other tests count up from that.
TEST(ScanStatistics, EmptyStateHasNoCountsAndNoTime) {
    const scan_statistics stats{};
    for (std::uint64_t c : stats.level_counts) EXPECT_EQ(c, 0u);
    EXPECT_EQ(stats.top_user_count, 0u);
    for (const unique_flags& flags : stats.flags) EXPECT_EQ(flags.count, 0u);
    for (bool recorded : stats.time_recorded) EXPECT_FALSE(recorded);
}

TEST(ScanStatistics, WorkedExampleOfThreeRecords) {
    scan_statistics stats{};
    for (const user_record& r : testing::worked_example_records()) add_record(stats, r);

    for (unsigned level = 0; level < 256; ++level)
        EXPECT_EQ(stats.level_counts[level], level == 10 || level >= 254 ? 1u : 0u) << level;
    // An assertion that stops the test here, since entries 0 and 1 mean something only if two
    // users were listed.
    ASSERT_EQ(stats.top_user_count, 2u);
    EXPECT_EQ(stats.top_users[0].level, 255);
    EXPECT_EQ(name_of(stats.top_users[0]), "SYSOP" + std::string(45, '\0'));
    EXPECT_EQ(stats.top_users[1].level, 254);
    EXPECT_EQ(name_of(stats.top_users[1]), "CO-SYSOP" + std::string(42, '\0'));
    EXPECT_EQ(values_of(stats.flags[0]), std::vector<unsigned>{});
    // The order is that of appearance, not of value: 0x81 was met before 0x01.
    EXPECT_EQ(values_of(stats.flags[1]), (std::vector<unsigned>{0x81, 0x01}));
    EXPECT_EQ(values_of(stats.flags[2]), std::vector<unsigned>{0x04});
    EXPECT_EQ(values_of(stats.flags[3]), std::vector<unsigned>{0x01});
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(stats.time_recorded[k], k < 2) << k;
}

TEST(ScanStatistics, TopUserListStopsAtOneThousandButCountsGoOn) {
    scan_statistics stats{};
    add_record(stats, make_record({.name = "NOT A SYSOP", .level = 253}));
    // U0 to U999 fill the list; U1000 finds it full and is only counted, which gives 1001 in
    // level_counts against 1000 users. The level 253 record before them takes no place.
    for (int i = 0; i < 1001; ++i)
        add_record(stats,
                   make_record({.name = std::string("U").append(std::to_string(i)), .level = 255}));
    EXPECT_EQ(stats.level_counts[253], 1u);
    EXPECT_EQ(stats.level_counts[255], 1001u);
    EXPECT_EQ(stats.top_user_count, 1000u);
    // The explicit length keeps the zero byte in the expected text, so the name must end right
    // after "U0".
    EXPECT_EQ(name_of(stats.top_users[0]).substr(0, 3), std::string("U0\0", 3));
    EXPECT_EQ(name_of(stats.top_users[999]).substr(0, 5), std::string("U999\0", 5));
}

TEST(ScanStatistics, FlagListKeepsFirstAppearanceOfAllValues) {
    scan_statistics stats{};
    // 7 is coprime to 256, so this visits every byte once, in a scrambled order, twice.
    std::vector<unsigned> expected;
    for (int round = 0; round < 2; ++round)
        for (unsigned i = 0; i < 256; ++i) {
            // The cast wraps at 256: i = 0 gives 3, i = 36 gives 255, i = 37 gives 6, and i = 219
            // gives 0.
            const auto byte = static_cast<unsigned char>(i * 7 + 3);
            // Zero is never listed, which leaves 255 values, and the second round must add none.
            if (round == 0 && byte != 0) expected.push_back(byte);
            add_record(stats, make_record({.a3 = byte}));
        }
    EXPECT_EQ(stats.flags[2].count, 255u);
    EXPECT_EQ(values_of(stats.flags[2]), expected);
    EXPECT_EQ(stats.flags[0].count, 0u);
}

TEST(ScanStatistics, ABillingClassIsInUseOnceAnyRecordHasTimeInIt) {
    struct billing_case {
        std::vector<std::array<unsigned char, 3>> fields;  // class 5, record by record
        bool in_use;
    };
    const billing_case cases[] = {
        {{}, false},
        {{{0, 0, 0}, {0, 0, 100}, {0, 0, 200}}, false},  // each reads " 0:00"
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}, true},       // only the last record
        {{{0, 0, 60}}, true},                            // " 0:60"
        {{{0, 1, 0}, {0, 0, 0}}, true},                  // in use stays in use
        {{{255, 0, 0}}, true},
    };
    for (const billing_case& c : cases) {
        scan_statistics stats{};
        for (const auto& field : c.fields) {
            record_fields f;
            // Class 5 has index 4; the other classes keep their default and must stay unmarked.
            f.billing[4] = field;
            add_record(stats, make_record(f));
        }
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_EQ(stats.time_recorded[k], k == 4 && c.in_use) << c.fields.size() << " " << k;
    }
}

TEST(ScanStatistics, EveryClassInUseStaysSoWhateverFollows) {
    scan_statistics stats{};
    record_fields busy;
    busy.billing.fill({1, 0, 0});
    add_record(stats, make_record(busy));
    // These records carry no billing time, so a mark overwritten by the latest record would be
    // lost here.
    for (int i = 0; i < 3; ++i) add_record(stats, make_record({.level = 7}));
    for (bool recorded : stats.time_recorded) EXPECT_TRUE(recorded);
    EXPECT_EQ(stats.level_counts[7], 3u);
}

TEST(ScanStatistics, ABlockOfRecordsAddsUpAsTheRecordsOneByOne) {
    // Fields that read " 0:00" with nonzero bytes, bytes between the fields, time late in
    // a block, levels that name users, flags met again: a block must give what its
    // records give one at a time.
    std::vector<user_record> log;
    for (unsigned i = 0; i < 700; ++i) {
        record_fields f{.name = std::string("N").append(std::to_string(i)),
                        .level = static_cast<unsigned char>(i % 3 == 0 ? 254 + i % 2 : i),
                        .a1 = static_cast<unsigned char>(i / 5),
                        .a4 = static_cast<unsigned char>(i % 7)};
        f.billing[0] = {0, 0, static_cast<unsigned char>(i % 2 ? 100 : 200)};
        // The last record of the second block, index 187 of 188, is the only one with time in
        // class 2.
        if (i == 699) f.billing[1] = {0, 0, 1};
        if (i == 300) f.billing[8] = {0, 1, 0};
        user_record r = make_record(f);
        // The bytes behind each field, and behind the last, are never read as time.
        for (std::size_t k = 0; k < 9; ++k) std::fill_n(r.begin() + 389 + 6 * k, 3, 0xFF);
        log.push_back(r);
    }
    scan_statistics one_by_one{}, blocks{};
    for (const user_record& r : log) add_record(one_by_one, r);
    add_records(blocks, std::span<const user_record>(log).first(512));
    // The remaining 188 records go into the same state, so lists and marks must carry over between
    // calls.
    add_records(blocks, std::span<const user_record>(log).subspan(512));
    EXPECT_EQ(blocks.level_counts, one_by_one.level_counts);
    ASSERT_EQ(blocks.top_user_count, one_by_one.top_user_count);
    for (std::size_t i = 0; i < blocks.top_user_count; ++i) {
        EXPECT_EQ(blocks.top_users[i].level, one_by_one.top_users[i].level);
        EXPECT_EQ(name_of(blocks.top_users[i]), name_of(one_by_one.top_users[i]));
    }
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(values_of(blocks.flags[k]), values_of(one_by_one.flags[k])) << k;
    EXPECT_EQ(blocks.time_recorded, one_by_one.time_recorded);
    // Fixed values as well, because both ways could agree and still be wrong: class 1 only ever
    // reads " 0:00", and classes 2 and 9 each get time from a single record.
    EXPECT_EQ(blocks.time_recorded,
              (std::array<bool, 9>{false, true, false, false, false, false, false, false, true}));
}

}  // namespace
}  // namespace veltrona
