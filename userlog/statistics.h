// Scan statistics: the values the report is written from, gathered record by record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "userlog/record.h"

namespace veltrona {

inline constexpr std::size_t top_user_limit = 1000;

// A user at level 254 or 255, with the name field as it stands in the record.
struct top_user {
    unsigned char level = 0;
    std::array<unsigned char, name_field_size> name{};
};

// The distinct nonzero values of one flag byte in order of first appearance. Byte 0 is
// never listed, so it counts as seen from the start.
struct unique_flags {
    std::array<unsigned char, 255> values{};
    std::size_t count = 0;
    std::array<bool, 256> seen{true};
};

struct scan_statistics {
    std::array<std::uint64_t, 256> level_counts{};  // users per privilege level
    std::size_t top_user_count = 0;                 // up to top_user_limit; the rest are not named
    std::array<top_user, top_user_limit> top_users{};
    std::array<unique_flags, flag_byte_count> flags{};
    // A class is in use once any record's time text in it is not " 0:00".
    std::array<bool, billing_class_count> time_recorded{};
};

// Adds records, in order, to the statistics; cannot fail on any record contents.
void add_records(scan_statistics& stats, std::span<const user_record> records);

inline void add_record(scan_statistics& stats, const user_record& record) {
    add_records(stats, {&record, 1});
}

}  // namespace veltrona
