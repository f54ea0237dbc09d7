#include "userlog/user_log.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"

namespace veltrona {
namespace {

using testing::scratch_dir;

// Records that tell their number: bytes 1 to 8 hold it, byte 512 holds it mod 251.
std::string numbered_records(std::uint64_t count) {
    std::vector<user_record> records(count);
    for (std::uint64_t n = 1; n <= count; ++n) {
        user_record& r = records[n - 1];
        for (std::size_t i = 0; i < 8; ++i) r[i] = static_cast<unsigned char>(n >> (8 * i));
        r[511] = static_cast<unsigned char>(n % 251);
    }
    return testing::as_bytes(records);
}

std::uint64_t number_of(const user_record& r) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < 8; ++i) n |= std::uint64_t{r[i]} << (8 * i);
    EXPECT_EQ(r[511], n % 251);
    return n;
}

// It owns its file: a copy would close it twice.
static_assert(!std::is_copy_constructible_v<user_log> && !std::is_copy_assignable_v<user_log>);

TEST(UserLog, RecordsComeInOrderAcrossBlocks) {
    // Two and a bit blocks: the records at each block's edges are where a slip shows.
    const std::uint64_t count = 2 * read_block_records + 3;
    scratch_dir dir;
    dir.write("USERLOG.BBS", numbered_records(count));
    auto log = std::make_unique_for_overwrite<user_log>();
    sys_error failure;
    ASSERT_EQ(open_user_log(*log, dir.file("USERLOG.BBS"), failure), open_result::opened);
    ASSERT_EQ(log->record_count, count);
    for (std::uint64_t n = 1; n <= count; ++n) {
        const user_record* record = read_next_record(*log, failure);
        ASSERT_NE(record, nullptr) << n;
        ASSERT_EQ(number_of(*record), n);
    }
    close_user_log(*log);
}

TEST(UserLog, FileCutShortWhileReadIsAFailure) {
    // Cut after the log was opened, at a record's end or inside a record; then, while
    // the scan goes on, the file may grow again: a read from where a cut inside a record
    // left off would start inside a record and take its bytes as records. The record
    // before the cut stays the current one, for the screen to show.
    struct cut_case {
        const char* name;
        std::uint64_t cut_at;  // bytes
        bool grows_again;      // to its full length, once the cut has been read
        std::uint64_t records_before;
    };
    const cut_case cases[] = {
        {"at a record's end inside the second block", (read_block_records + 20) * record_size,
         false, read_block_records + 20},
        {"one block and 100 bytes", read_block_records * record_size + 100, false,
         read_block_records},
        {"inside the second block", (read_block_records + 20) * record_size + 100, false,
         read_block_records + 20},
        {"inside the second block, then grown", (read_block_records + 20) * record_size + 100, true,
         read_block_records + 20},
    };
    const std::uint64_t count = 3 * read_block_records;
    for (const cut_case& c : cases) {
        scratch_dir dir;
        dir.write("USERLOG.BBS", numbered_records(count));
        auto log = std::make_unique_for_overwrite<user_log>();
        sys_error failure;
        ASSERT_EQ(open_user_log(*log, dir.file("USERLOG.BBS"), failure), open_result::opened);
        std::filesystem::resize_file(dir.file("USERLOG.BBS"), c.cut_at);
        for (std::uint64_t n = 1; n <= c.records_before; ++n) {
            const user_record* record = read_next_record(*log, failure);
            ASSERT_NE(record, nullptr) << c.name << ": " << n;
            ASSERT_EQ(number_of(*record), n) << c.name;
            // The second block's read has met the cut; the file grows again behind it.
            if (c.grows_again && n == read_block_records + 1)
                std::filesystem::resize_file(dir.file("USERLOG.BBS"), count * record_size);
        }
        EXPECT_EQ(read_next_record(*log, failure), nullptr) << c.name;
        EXPECT_EQ(failure.kind, failure_kind::cut_short) << c.name;
        EXPECT_EQ(describe(failure), "Error " + std::to_string(shown_number(failure)) +
                                         ": File cut short while it was read (" +
                                         dir.file("USERLOG.BBS") + ")")
            << c.name;
        ASSERT_NE(current_record(*log), nullptr) << c.name;
        EXPECT_EQ(number_of(*current_record(*log)), c.records_before) << c.name;
        close_user_log(*log);
    }
}

}  // namespace
}  // namespace veltrona
