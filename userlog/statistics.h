// Scan statistics: everything the report is written from, gathered record by record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/number.h"
#include "userlog/decode.h"
#include "userlog/record.h"

namespace veltrona {

inline constexpr std::uint64_t top_user_limit = 1000;

// " 254 - " or " 255 - " and the name text without its trailing spaces.
struct top_user_entry {
    std::array<char, 7 + name_field_size> bytes{};
    std::size_t size = 0;

    std::string_view view() const { return {bytes.data(), size}; }
};

// The distinct masks of one flag byte in order of first appearance. Element 0 always
// holds "........" and is never counted.
struct unique_flag_list {
    std::array<flag_mask_text, 257> elements{};
    std::uint64_t count = 0;
    // Where each byte value stands in `elements`, so a lookup costs the same however
    // long the list is: not_met until the byte is met, and 0 for byte 0 from the start.
    static constexpr std::uint16_t not_met = 0xFFFF;
    std::array<std::uint16_t, 256> position_of{};
};

// The greatest time text of one billing class so far, and its time_text_order.
struct billing_maximum {
    short_text text;
    unsigned order = 0;
    // The hours' part of `order` (hours_order_of), kept apart: the scan's first compare
    // is against it, and taking it from `order` each time costs about a tenth more
    // instructions per record.
    unsigned hours_order = 0;

    std::string_view view() const { return text.view(); }
};

struct scan_statistics {
    std::array<std::uint64_t, 257> level_counts{};
    std::uint64_t top_user_count = 0;
    std::array<top_user_entry, top_user_limit + 1> top_users{};  // element 0 unused
    std::array<unique_flag_list, flag_byte_count> unique_flags{};
    std::array<billing_maximum, billing_class_count> billing_maxima{};
};

// The values taken from the current record for the display and the statistics. A flag
// byte and its mask determine each other, so the bytes stand for the masks.
struct record_values {
    unsigned level = 0;
    std::array<unsigned char, flag_byte_count> flag_bytes{};
};

// Puts the statistics in their empty state.
void init_statistics(scan_statistics& stats);

// Takes the privilege level and the four flag bytes from the record.
record_values take_values(const user_record& record);

// The top user entry of a record at `level`.
top_user_entry make_top_user_entry(unsigned level,
                                   std::span<const unsigned char, name_field_size> name);

// Adds one record to the statistics; cannot fail on any record contents.
void add_record(scan_statistics& stats, const user_record& record, const record_values& values);

}  // namespace veltrona
