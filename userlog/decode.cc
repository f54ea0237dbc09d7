#include "userlog/decode.h"

#include <cstring>

namespace veltrona {

namespace {

inline constexpr unsigned largest_hours = 255 + 255 * 255;

// Since ':' comes after every digit, the texts of n's extensions (n0 to n9, n00, ...)
// come before the text of n: walking the digits so gives the order of all " n:" texts
// without comparing any.
constexpr std::array<std::uint16_t, largest_hours + 1> order_of_hours() {
    std::array<std::uint16_t, largest_hours + 1> order{};
    std::uint16_t next = 0;
    order[0] = next++;                     // "0:" has no extensions: no other n starts with a 0
    std::array<unsigned, 8> pending{};     // the walk: an n whose extensions are being placed
    std::array<unsigned, 8> next_digit{};  // and the digit of its next extension
    for (unsigned first = 1; first <= 9; ++first) {
        std::size_t depth = 0;
        pending[0] = first;
        next_digit[0] = 0;
        while (true) {
            const unsigned n = pending[depth];
            const unsigned d = next_digit[depth];
            if (d <= 9 && n * 10 + d <= largest_hours) {
                ++next_digit[depth];
                pending[++depth] = n * 10 + d;
                next_digit[depth] = 0;
                continue;
            }
            order[n] = next++;  // after all its extensions
            if (depth == 0) break;
            --depth;
        }
    }
    return order;
}

}  // namespace

constinit const std::array<std::uint16_t, 65536> hours_order = [] {
    constexpr auto order = order_of_hours();
    std::array<std::uint16_t, 65536> by_bytes{};
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
            by_bytes[first + 256 * second] = order[first + 255 * second];
    return by_bytes;
}();

name_text_bytes name_text(std::span<const unsigned char, name_field_size> field) {
    const void* zero = std::memchr(field.data(), 0, field.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field.data())
             : field.size();
    // The spaces are written from the zero byte on, always 50 of them, into a buffer with
    // room for that: every copy then has a size known when compiling, a few moves each.
    std::array<char, 2 * name_field_size> padded;
    std::memcpy(padded.data(), field.data(), name_field_size);
    std::memset(padded.data() + length, ' ', name_field_size);
    name_text_bytes text;
    std::memcpy(text.data(), padded.data(), name_field_size);
    return text;
}

short_text time_text(std::span<const unsigned char, billing_field_size> field) {
    // The host stores the hours in base 255, so 255,b and 0,b+1 are the same time.
    const unsigned n = field[0] + 255u * field[1];
    const unsigned minutes = field[2] % 100u;
    short_text text = number_text(n);
    text.bytes[text.size++] = ':';
    text.bytes[text.size++] = static_cast<char>('0' + minutes / 10);
    text.bytes[text.size++] = static_cast<char>('0' + minutes % 10);
    return text;
}

}  // namespace veltrona
