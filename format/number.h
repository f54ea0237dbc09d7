// Number formats: the exact texts for every number the program shows or writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrona {

// A short text in a fixed buffer, large enough for any format of any 64-bit value. Only
// the first `size` bytes are the text; the rest are spaces, so that a prefix of a fixed
// width is the text padded to that width.
struct short_text {
    std::array<char, 40> bytes = [] {
        std::array<char, 40> spaces;
        spaces.fill(' ');
        return spaces;
    }();
    std::size_t size = 0;

    constexpr std::string_view view() const { return {bytes.data(), size}; }
};

// Formats `value` by a mask of literals and one digit field of '#' and ','; a ',' after
// the first '#' groups digits by three. A value too wide for the field widens it and
// gets a "%" in front; nothing is ever cut off.
short_text masked_number(std::string_view mask, std::uint64_t value);

// masked_number with "###,###,###": 11 characters up to 999,999,999.
short_text grouped_count(std::uint64_t value);

// masked_number with " Priv ###": 9 characters up to 999.
short_text level_field(std::uint64_t value);

namespace number_detail {

// "00" to "99": taking the digits two at a time halves the divisions.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::size_t digit_count(std::uint64_t value) {
    std::size_t count = 1;
    for (std::uint64_t bound = 10; value >= bound; bound *= 10) {
        ++count;
        if (count == 20) break;  // no 64-bit value has more, and 10^20 would not fit
    }
    return count;
}

// Writes the `count` decimal digits of `value` at `out` and returns `count`.
constexpr std::size_t write_digits(char* out, std::uint64_t value, std::size_t count) {
    char* end = out + count;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        end -= 2;
        end[0] = digit_pairs[pair];
        end[1] = digit_pairs[pair + 1];
    }
    if (value >= 10) {
        const std::size_t pair = static_cast<std::size_t>(value) * 2;
        end[-2] = digit_pairs[pair];
        end[-1] = digit_pairs[pair + 1];
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
    return count;
}

// The digits of a value too long for `kept` significant digits, written at `out` as
// d.dddE+p: rounded half up on the first dropped digit, where a carry out of the top
// digit (9999999.5 -> 10000000) raises the power of ten by one. Returns the length.
constexpr std::size_t write_scientific(char* out, std::uint64_t value, std::size_t kept) {
    char digits[20]{};
    const std::size_t count = write_digits(digits, value, digit_count(value));
    std::size_t exponent = count - 1;
    if (digits[kept] >= '5') {
        std::size_t i = kept;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) {
            digits[0] = '1';
            ++exponent;
        } else {
            ++digits[i - 1];
        }
    }
    std::size_t last = kept;
    while (last > 1 && digits[last - 1] == '0') --last;
    std::size_t size = 0;
    out[size++] = digits[0];
    if (last > 1) {
        out[size++] = '.';
        for (std::size_t i = 1; i < last; ++i) out[size++] = digits[i];
    }
    out[size++] = 'E';
    out[size++] = '+';
    return size + write_digits(out + size, exponent, digit_count(exponent));
}

}  // namespace number_detail

// A space, the digits of `value` (rounded to `significant_digits` and written as
// d.dddE+p when it has more digits than that), and a trailing space.
constexpr short_text free_number(std::uint64_t value, int significant_digits) {
    short_text text;
    const auto kept = static_cast<std::size_t>(significant_digits);
    const std::size_t count = number_detail::digit_count(value);
    text.size =
        1 + (count <= kept ? number_detail::write_digits(text.bytes.data() + 1, value, count)
                           : number_detail::write_scientific(text.bytes.data() + 1, value, kept));
    text.bytes[text.size++] = ' ';
    return text;
}

// free_number with 7 significant digits, without its trailing space.
constexpr short_text number_text(std::uint64_t value) {
    short_text text = free_number(value, 7);
    --text.size;
    return text;
}

// A count that goes up by one at a time, with its free number kept as text: a step
// changes the last digit, and only a carry, a new digit or the E form does more. The
// text is rewritten in place, so beyond its end the buffer keeps what a longer text
// before it left (only the E form can be shorter), just as a screen written over does.
struct counted_number {
    std::uint64_t value = 0;
    int significant_digits = 0;
    short_text text;       // free_number(value, significant_digits)
    bool in_full = false;  // the text is " digits ", not the E form
};

constexpr counted_number start_count(std::uint64_t value, int significant_digits) {
    return {value, significant_digits, free_number(value, significant_digits),
            number_detail::digit_count(value) <= static_cast<std::size_t>(significant_digits)};
}

// Adds one to the count and brings its text up to date.
constexpr void count_up(counted_number& number) {
    ++number.value;
    std::size_t i = number.text.size - 2;                 // the last digit
    if (number.in_full && number.text.bytes[i] != '9') {  // nine steps in ten
        ++number.text.bytes[i];
        return;
    }
    while (number.in_full && number.text.bytes[i] == '9') --i;
    if (number.in_full && number.text.bytes[i] != ' ') {
        ++number.text.bytes[i];
        while (++i < number.text.size - 1) number.text.bytes[i] = '0';  // the carry
        return;
    }
    // One digit more, or the E form.
    const counted_number fresh = start_count(number.value, number.significant_digits);
    for (std::size_t k = 0; k < fresh.text.size; ++k) number.text.bytes[k] = fresh.text.bytes[k];
    number.text.size = fresh.text.size;
    number.in_full = fresh.in_full;
}

}  // namespace veltrona
