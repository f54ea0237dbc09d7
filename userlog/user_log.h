// The user log file: opened read-only, its length tested, and its records read once,
// in ascending order, a block of them per system call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sys/error.h"
#include "sys/files.h"
#include "userlog/record.h"

namespace veltrona {

inline constexpr std::size_t read_block_records = 512;

// Holds its file, so it is never copied.
struct user_log {
    // Left unset when made with make_unique_for_overwrite: its pages are first touched by
    // the reads, and a short log never touches most of them. The kernel copies into a
    // buffer on a 32-byte boundary several times faster than into one that is off it.
    alignas(4096) std::array<user_record, read_block_records> block;
    user_record held;  // the current record while the block is read again
    file log_file;
    std::string name;
    std::uint64_t length = 0;
    std::uint64_t record_count = 0;
    std::uint64_t records_read = 0;  // from the file, into `block` or before it
    std::size_t block_fill = 0;      // records
    std::size_t block_position = 0;  // the next record's index in `block`
    bool cut_inside_record = false;  // the last read ended inside a record
};

enum class open_result { opened, bad_length, failed };

// Opens the named file for reading and takes its length. A length that is not a whole
// number of records gives bad_length; the file is then closed again.
open_result open_user_log(user_log& log, const std::string& name, sys_error& failure);

// Reads the next records, at least one and at most `most`, and returns them; the last is
// the current record until the next call. A file that turns out shorter than its length
// said when it was opened is a failure (cut_short), like any read error, and so is a
// record cut in two: the result is then empty, and the current record is still the one
// before.
std::span<const user_record> read_records(user_log& log, std::size_t most, sys_error& failure);

// The last record read, or null before the first.
const user_record* current_record(const user_log& log);

// The next record alone, or null on a failure.
inline const user_record* read_next_record(user_log& log, sys_error& failure) {
    const std::span<const user_record> records = read_records(log, 1, failure);
    return records.empty() ? nullptr : records.data();
}

// Closes the file if it is open.
void close_user_log(user_log& log);

}  // namespace veltrona
