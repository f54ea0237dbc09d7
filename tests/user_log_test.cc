#include "userlog/user_log.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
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
    const std::uint64_t count = read_block_records + 100;
    const std::uint64_t kept = read_block_records + 20;
    scratch_dir dir;
    dir.write("USERLOG.BBS", numbered_records(count));
    auto log = std::make_unique_for_overwrite<user_log>();
    sys_error failure;
    ASSERT_EQ(open_user_log(*log, dir.file("USERLOG.BBS"), failure), open_result::opened);
    std::filesystem::resize_file(dir.file("USERLOG.BBS"), kept * record_size);
    for (std::uint64_t n = 1; n <= kept; ++n) {
        const user_record* record = read_next_record(*log, failure);
        ASSERT_NE(record, nullptr) << n;
        ASSERT_EQ(number_of(*record), n);
    }
    EXPECT_EQ(read_next_record(*log, failure), nullptr);
    EXPECT_EQ(failure.kind, failure_kind::cut_short);
    EXPECT_EQ(cause_text(failure), "File cut short while it was read");
    // The record before stays the current one, for the screen to show.
    ASSERT_NE(current_record(*log), nullptr);
    EXPECT_EQ(number_of(*current_record(*log)), kept);
    close_user_log(*log);
}

}  // namespace
}  // namespace veltrona
