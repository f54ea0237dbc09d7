#include "userlog/decode.h"

#include <cstring>

namespace veltrona {

namespace {

// The n whose text " n:" follows that of n in byte-wise order (0 after the last). Since
// ':' comes after every digit, the texts of n's extensions (n0 to n9, n00, ...) come
// before that of n: after n come the extensions of its next sibling, deepest first, or,
// when n is its parent's last extension, the parent itself.
constexpr unsigned next_in_text_order(unsigned n) {
    const bool has_sibling = n % 10 != 9 && n + 1 <= largest_hours;
    if (!has_sibling) return n / 10;  // 0 after 9, the last of all
    unsigned next = n + 1;
    while (next * 10 <= largest_hours) next *= 10;
    return next;
}

// The place of each n's text, walked in text order.
constexpr std::array<std::uint16_t, largest_hours + 1> place_of_hours = [] {
    std::array<std::uint16_t, largest_hours + 1> place{};  // "0:" is the least
    unsigned n = 10000;                                    // the first after it: 1, 10, ...
    for (std::uint16_t p = 1; n != 0; ++p, n = next_in_text_order(n)) place[n] = p;
    return place;
}();

}  // namespace

constexpr std::array<std::uint16_t, byte_pairs> hours_order = [] {
    std::array<std::uint16_t, byte_pairs> order{};
    for (unsigned bytes = 0; bytes < order.size(); ++bytes)
        order[bytes] = place_of_hours[hours_of(bytes & 255, bytes >> 8)];
    return order;
}();

name_text_bytes name_text(std::span<const unsigned char, name_field_size> field) {
    const void* zero = std::memchr(field.data(), 0, field.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field.data())
             : field.size();
    name_text_bytes text;  // every byte written, so that a copy of it copies no garbage
    std::memcpy(text.padded.data(), field.data(), name_field_size);
    std::memset(text.padded.data() + name_field_size, ' ', name_field_size);
    std::memset(text.padded.data() + length, ' ', name_field_size);
    return text;
}

short_text time_text(std::span<const unsigned char, billing_field_size> field) {
    const unsigned minutes = last_two_digits[field[2]];
    short_text text = number_text(hours_of(field));
    text.bytes[text.size++] = ':';
    text.bytes[text.size++] = static_cast<char>('0' + minutes / 10);
    text.bytes[text.size++] = static_cast<char>('0' + minutes % 10);
    return text;
}

}  // namespace veltrona
