// Field decoders: the text forms made from raw record bytes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "format/number.h"
#include "userlog/record.h"

namespace veltrona {

// 8 characters, most significant bit first: "X" for a set bit, "." for a clear one.
using flag_mask_text = std::array<char, 8>;

// Every mask, made at compile time bit by bit; flag_mask looks them up.
inline constexpr std::array<flag_mask_text, 256> all_flag_masks = [] {
    std::array<flag_mask_text, 256> masks{};
    for (std::size_t b = 0; b < masks.size(); ++b)
        for (std::size_t j = 0; j < 8; ++j) masks[b][j] = (b >> (7 - j)) & 1 ? 'X' : '.';
    return masks;
}();

inline flag_mask_text flag_mask(unsigned char flag_byte) { return all_flag_masks[flag_byte]; }

// The bytes before the first zero byte (all 50 when there is none), padded with spaces
// to 50; never holds a zero byte.
using name_text_bytes = std::array<char, name_field_size>;
name_text_bytes name_text(std::span<const unsigned char, name_field_size> field);

// " n:cc" with n = first + 255 * second and cc the last two digits of the third byte;
// 5 to 9 characters.
short_text time_text(std::span<const unsigned char, billing_field_size> field);

inline std::string_view view(const flag_mask_text& m) { return {m.data(), m.size()}; }
inline std::string_view view(const name_text_bytes& n) { return {n.data(), n.size()}; }

}  // namespace veltrona
