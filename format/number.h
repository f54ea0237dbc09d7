// Number formats: the exact texts for every number the program shows or writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace veltrona {

// A short text in a fixed buffer, large enough for any format of any 64-bit value.
class short_text {
   public:
    static constexpr std::size_t capacity = 40;

    // Appends `part`; more than the buffer holds is a fault of the program's, and throws
    // std::length_error rather than write past it.
    void append(std::string_view part);
    // Drops the last byte, if any.
    void drop_last() {
        if (length > 0) --length;
    }
    std::string_view view() const { return {buffer.data(), length}; }

   private:
    std::array<char, capacity> buffer{};
    std::size_t length = 0;
};

// A mask for masked_number, checked when the program is compiled: literals and at most
// one digit field of '#' and ',' that, however wide the value, fit a short_text.
class number_mask {
   public:
    // The widest field a 64-bit value needs: 20 digits, 6 commas and the "%".
    static constexpr std::size_t widest_field = 27;

    consteval number_mask(const char* text) : mask(text) {  // NOLINT(google-explicit-constructor)
        const std::size_t start = std::min(mask.find('#'), mask.size());
        const std::size_t width =
            std::min(mask.find_first_not_of("#,", start), mask.size()) - start;
        if (mask.size() - width + std::max(width, widest_field) > short_text::capacity)
            throw std::length_error("mask too long for a short text");
    }
    std::string_view text() const { return mask; }

   private:
    std::string_view mask;
};

// Formats `value` by a mask of literals and one digit field of '#' and ','; a ',' after
// the first '#' groups digits by three. A value too wide for the field widens it and
// gets a "%" in front; nothing is ever cut off.
short_text masked_number(number_mask mask, std::uint64_t value);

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
