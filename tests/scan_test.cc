#include "app/scan.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pacing.h"
#include "app/progress.h"
#include "fixtures.h"
#include "userlog/user_log.h"

namespace veltrona {
namespace {

using testing::make_record;
using testing::scratch_dir;

// A log whose records differ in every field the block shows: names long and short,
// levels of one to three digits, flags of all kinds.
std::vector<user_record> varied_log(std::size_t count) {
    std::vector<user_record> records;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name =
            i % 5 == 0 ? std::string(50, static_cast<char>('A' + i % 26)) : std::to_string(i);
        records.push_back(make_record({.name = name,
                                       .level = static_cast<unsigned char>(i * 97 % 256),
                                       .a1 = static_cast<unsigned char>(i),
                                       .a2 = static_cast<unsigned char>(i * 31),
                                       .a3 = static_cast<unsigned char>(255 - i),
                                       .a4 = static_cast<unsigned char>(i % 3)}));
    }
    return records;
}

// The screen up to the scan, as the driver leaves it.
console screen_before_scan() {
    console con;
    clear_screen(con);
    move_cursor(con, 3, 1);
    return con;
}

TEST(ScanStage, TheBlockShownAtTheEndIsTheOneEveryRecordWouldHaveLeft) {
    // An Escape after n other keys ends the scan before record n + 1: the screen must be
    // the one that drawing the block for each of the n records gives.
    const std::vector<user_record> records = varied_log(1200);
    scratch_dir dir;
    dir.write("USERLOG.BBS", testing::as_bytes(records));
    console every_record = screen_before_scan();
    write_text(every_record, "Reading USERLOG.BBS: ");
    show_count(every_record, records.size());
    announce_scan(every_record);
    std::size_t drawn = 0;
    for (std::size_t keys_first : {0, 1, 2, 6, 7, 99, 511, 512, 513, 1024, 1025, 1199}) {
        for (; drawn < keys_first; ++drawn)
            show_record_block(every_record, drawn + 1, records[drawn]);
        console expected = every_record;
        show_abort(expected);

        auto io = std::make_unique<console_io>();
        io->screen = screen_before_scan();
        const testing::standard_input_from keys(std::string(keys_first, 'a') + "\x1B");
        open_keyboard(io->keys, 0);
        scan_statistics stats{};
        const scan_outcome outcome = run_scan(*io, stats, dir.file("USERLOG.BBS"));
        EXPECT_EQ(outcome.end, scan_end::aborted);
        for (int row = 1; row <= screen_rows; ++row)
            ASSERT_EQ(row_text(io->screen, row), row_text(expected, row))
                << keys_first << " keys, row " << row;
        EXPECT_EQ(io->screen.row, expected.row);
        EXPECT_EQ(io->screen.column, expected.column);
        std::uint64_t counted = 0;
        for (std::uint64_t c : stats.level_counts) counted += c;
        EXPECT_EQ(counted, keys_first);
    }
}

TEST(ScanStage, EndsOfTheScanAndWhatTheyShow) {
    struct scan_case {
        std::string log;
        std::string keys;  // from a file, or by the terminal's rule
        key_encoding rule;
        scan_end end;
        std::vector<std::string> rows;  // rows 3 on, trimmed
    };
    const std::string one = testing::as_bytes({make_record({.name = "ONE", .level = 9})});
    const scan_case cases[] = {
        {"",
         "",
         key_encoding::one_per_byte,
         scan_end::done,
         {"Reading USERLOG.BBS: 0 users found.", "Preocessing...", ""}},
        {std::string(513, 'x'),
         "",
         key_encoding::one_per_byte,
         scan_end::bad_length,
         {"Reading USERLOG.BBS: ?", "", "ERROR: Invalid file record length.",
          "This program only works with a QELM 2.x format USERLOG.BBS file."}},
        {one,
         "",
         key_encoding::one_per_byte,
         scan_end::done,
         {"Reading USERLOG.BBS: 1 users found.", "Preocessing...", "  Record: 1", "  Name: ONE",
          "  Priv:  9", "  A1: ........", "  A2: ........", "  A3: ........", "  A4: ........",
          ""}},
        {one,
         "\x1B",
         key_encoding::one_per_byte,
         scan_end::aborted,
         {"Reading USERLOG.BBS: 1 users found.", "Preocessing...", "", "Abort", ""}},
        // A cursor key is a sequence only on a terminal; from a file its ESC is Escape.
        {one,
         "\x1B[A",
         key_encoding::sequences,
         scan_end::done,
         {"Reading USERLOG.BBS: 1 users found.", "Preocessing...", "  Record: 1"}},
        {one,
         "\x1B[A",
         key_encoding::one_per_byte,
         scan_end::aborted,
         {"Reading USERLOG.BBS: 1 users found.", "Preocessing...", "", "Abort"}},
    };
    for (const scan_case& c : cases) {
        scratch_dir dir;
        dir.write("USERLOG.BBS", c.log);
        auto io = std::make_unique<console_io>();
        io->screen = screen_before_scan();
        const testing::standard_input_from keys(c.keys);
        open_keyboard(io->keys, 0, c.rule);
        scan_statistics stats{};
        const scan_outcome outcome = run_scan(*io, stats, dir.file("USERLOG.BBS"));
        EXPECT_EQ(outcome.end, c.end) << c.log.size();
        EXPECT_EQ(outcome.length, c.log.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::string row = row_text(io->screen, static_cast<int>(i) + 3);
            row.erase(row.find_last_not_of(' ') + 1);
            EXPECT_EQ(row, c.rows[i]) << c.log.size() << " bytes, row " << i + 3;
        }
    }
}

TEST(ScanStage, ACursorKeyCutByAFullReadOfTheKeysDoesNotAbort) {
    // The first read of the keys fills the keyboard's queue and ends in the ESC of the
    // cursor key; the scan must run to its end.
    scratch_dir dir;
    dir.write("USERLOG.BBS", testing::as_bytes(std::vector<user_record>(5000)));
    auto io = std::make_unique<console_io>();
    io->screen = screen_before_scan();
    const testing::standard_input_from keys(std::string(io->keys.queue.size() - 1, 'a') + "\x1B[A");
    open_keyboard(io->keys, 0, key_encoding::sequences);
    scan_statistics stats{};
    EXPECT_EQ(run_scan(*io, stats, dir.file("USERLOG.BBS")).end, scan_end::done);
    EXPECT_EQ(stats.level_counts[0], 5000u);
}

TEST(ScanStage, AFileThatCannotBeOpenedIsAFailureWithItsName) {
    scratch_dir dir;
    auto io = std::make_unique<console_io>();
    io->screen = screen_before_scan();
    scan_statistics stats{};
    const scan_outcome outcome = run_scan(*io, stats, dir.file("USERLOG.BBS"));
    EXPECT_EQ(outcome.end, scan_end::failed);
    EXPECT_EQ(outcome.failure.file, dir.file("USERLOG.BBS"));
    EXPECT_NE(outcome.failure.number, 0);
    EXPECT_EQ(io->screen.column, 22);  // behind "Reading USERLOG.BBS: "
}

// The looks of one scan, in order: a frame comes only where a terminal shows it and the
// records moved on, at most once per frame interval; the keys are asked for at most once
// per key interval; a look that finds nothing due, or wants nothing, uses up nothing.
TEST(Pacing, FramesAndKeysComeOncePerIntervalAndOnlyWhenWanted) {
    using std::chrono::microseconds;
    struct look_case {
        microseconds at;  // after the start
        bool keys_wanted;
        bool frame_wanted;
        bool keys;
        bool frame;
    };
    const look_case looks[] = {
        {microseconds(0), true, true, true, false},  // the frame was drawn at the start
        {microseconds(999), true, true, false, false},
        {microseconds(1000), true, true, true, false},
        {microseconds(16'665), true, true, true, false},
        {microseconds(16'666), true, true, false, true},
        {microseconds(20'000), false, false, false, false},
        {microseconds(40'000), true, false, true, false},  // the frame stays due
        {microseconds(40'001), false, true, false, true},
        {microseconds(56'666), true, true, true, false},
        {microseconds(56'667), false, true, false, true},
    };
    const pacing_clock::time_point start{};
    pacing pace = start_pacing(start);
    for (const look_case& l : looks) {
        const look_due due = take_look(pace, start + l.at, l.keys_wanted, l.frame_wanted);
        EXPECT_EQ(due.keys, l.keys) << l.at.count() << " us";
        EXPECT_EQ(due.frame, l.frame) << l.at.count() << " us";
    }
}

TEST(Pacing, RecordsBeforeTheNextLookStopAtAPossibleKeyTheBlockAndTheEnd) {
    struct records_case {
        std::size_t quiet_polls;
        std::uint64_t records_left;
        std::size_t records;
    };
    const records_case cases[] = {
        {0, 1000, 1},  // the poll may have found a key: one record, then look again
        {1, 1000, 1},
        {7, 1000, 7},
        {SIZE_MAX, 1000, read_block_records},
        {SIZE_MAX, 3, 3},
        {0, 1, 1},
        // More records left than a 32-bit size holds.
        {SIZE_MAX, std::uint64_t{5} << 32, read_block_records},
    };
    for (const records_case& c : cases)
        EXPECT_EQ(records_before_look(c.quiet_polls, c.records_left), c.records)
            << c.quiet_polls << " quiet polls, " << c.records_left << " left";
}

}  // namespace
}  // namespace veltrona
