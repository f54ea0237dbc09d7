// Field decoders: the text forms made from raw record bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
// to 50; never holds a zero byte. The text is the first 50 bytes of a buffer with room
// for 50 spaces after any zero byte: every copy that makes it has a size known when
// compiling.
struct name_text_bytes {
    std::array<char, 2 * name_field_size> padded;

    const char* data() const { return padded.data(); }
};
name_text_bytes name_text(std::span<const unsigned char, name_field_size> field);

// " n:cc" with n = first + 255 * second and cc the last two digits of the third byte;
// 5 to 9 characters.
short_text time_text(std::span<const unsigned char, billing_field_size> field);

inline constexpr unsigned largest_hours = 255 + 255 * 255;

// The n of a billing field's time text, from its first two bytes. The host stores the
// hours in base 255, so 255,b and 0,b+1 are the same time.
constexpr unsigned hours_of(unsigned first, unsigned second) { return first + 255 * second; }

inline unsigned hours_of(std::span<const unsigned char, billing_field_size> field) {
    return hours_of(field[0], field[1]);
}

// The hours of a time text as a place in byte-wise order, looked up by the field's first
// two bytes as they stand (first + 256 * second), so that no sum is needed per field:
// the entry tells where the text " n:" of those bytes stands among those of all n (0
// for " 0:", the least). Such a text is never a prefix of another, so of two time texts
// with different n the n decides; the minutes decide only at an equal n.
inline constexpr std::size_t byte_pairs = std::size_t{256} * 256;
extern const std::array<std::uint16_t, byte_pairs> hours_order;

inline unsigned hours_order_of(std::span<const unsigned char, billing_field_size> field) {
    return hours_order[field[0] | unsigned{field[1]} << 8];
}

// The two digits after the ':' of a time text, as a number: the third byte's last two.
inline constexpr std::array<unsigned char, 256> last_two_digits = [] {
    std::array<unsigned char, 256> digits{};
    for (unsigned byte = 0; byte < digits.size(); ++byte)
        digits[byte] = static_cast<unsigned char>(byte % 100);
    return digits;
}();

// A number that orders billing fields as their time texts are ordered byte by byte: the
// hours first, then the minutes (below 100, so 7 bits hold them).
inline unsigned time_text_order(std::span<const unsigned char, billing_field_size> field) {
    return hours_order_of(field) << 7 | last_two_digits[field[2]];
}

inline std::string_view view(const flag_mask_text& m) { return {m.data(), m.size()}; }
inline std::string_view view(const name_text_bytes& n) { return {n.data(), name_field_size}; }

}  // namespace veltrona
