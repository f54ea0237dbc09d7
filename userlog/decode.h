// Field decoders: the text forms made from raw record bytes.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "format/number.h"
#include "userlog/record.h"

namespace veltrona {

// 8 characters, most significant bit first: "X" for a set bit, "." for a clear one.
using flag_mask_text = std::array<char, 8>;
flag_mask_text flag_mask(unsigned char flag_byte);

// The bytes before the first zero byte (all 50 when there is none), padded with spaces
// to 50; never holds a zero byte.
using name_text_bytes = std::array<char, name_field_size>;
name_text_bytes name_text(std::span<const unsigned char, name_field_size> field);

// " n:cc" with n = first + 255 * second and cc the last two digits of the third byte;
// 5 to 9 characters.
short_text time_text(std::span<const unsigned char, billing_field_size> field);

// True when the field's time text is not " 0:00": n = 0 needs both hour bytes zero, and
// the minutes read "00" for a third byte of 0, 100 and 200.
inline bool time_recorded(std::span<const unsigned char, billing_field_size> field) {
    return (field[0] | field[1]) != 0 || field[2] % 100 != 0;
}

template <std::size_t Size>
std::string_view view(const std::array<char, Size>& text) {
    return {text.data(), Size};
}

}  // namespace veltrona
