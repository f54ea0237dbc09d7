// Number formats: the exact texts for every number the program shows or writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrona {

// A short text in a fixed buffer, large enough for any format of any 64-bit value.
struct short_text {
    std::array<char, 40> bytes{};
    std::size_t size = 0;

    std::string_view view() const { return {bytes.data(), size}; }
};

// Formats `value` by a mask of literals and one digit field of '#' and ','; a ',' after
// the first '#' groups digits by three. A value too wide for the field widens it and
// gets a "%" in front; nothing is ever cut off.
short_text masked_number(std::string_view mask, std::uint64_t value);

// masked_number with "###,###,###": 11 characters up to 999,999,999.
short_text grouped_count(std::uint64_t value);

// masked_number with " Priv ###": 9 characters up to 999.
short_text level_field(std::uint64_t value);

// A space, the digits of `value` (rounded half up to `significant_digits` and written as
// d.dddE+p when it has more digits than that), and a trailing space.
short_text free_number(std::uint64_t value, int significant_digits);

// free_number with 7 significant digits, without its trailing space.
short_text number_text(std::uint64_t value);

}  // namespace veltrona
