// The user log file: opened read-only, its length tested, and its records read once,
// in ascending order, through one block buffer into the one record buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "userlog/file_io.h"
#include "userlog/record.h"

namespace veltrona {

inline constexpr std::size_t read_block_size = 512 * record_size;

struct user_log {
    int fd = -1;
    std::string name;
    std::uint64_t length = 0;
    std::uint64_t record_count = 0;
    std::uint64_t records_read = 0;
    std::array<unsigned char, read_block_size> block{};
    std::size_t block_fill = 0;
    std::size_t block_position = 0;
};

enum class open_result { opened, bad_length, failed };

// Opens the named file for reading and takes its length. A length that is not a whole
// number of records gives bad_length; the file is then closed again.
open_result open_user_log(user_log& log, const std::string& name, io_failure& failure);

// Fills `record` with the next record. A file that turns out shorter than its length
// said when it was opened is a failure, like any read error.
bool read_next_record(user_log& log, user_record& record, io_failure& failure);

// Closes the file if it is open.
void close_user_log(user_log& log);

}  // namespace veltrona
