#include "format/number.h"

#include <cstring>

namespace veltrona {

namespace {

// "00" to "99": taking the digits two at a time halves the divisions.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::size_t digit_count(std::uint64_t value) {
    std::size_t count = 1;
    for (std::uint64_t bound = 10; value >= bound; bound *= 10) {
        ++count;
        if (count == 20) break;  // no 64-bit value has more, and 10^20 would not fit
    }
    return count;
}

// Writes the `count` decimal digits of `value` at `out` and returns `count`.
std::size_t write_digits(char* out, std::uint64_t value, std::size_t count) {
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

// Writes the decimal digits of `value` at `out` and returns how many; 0 has one digit.
std::size_t write_digits(char* out, std::uint64_t value) {
    return write_digits(out, value, digit_count(value));
}

void append(short_text& text, std::string_view part) {
    for (char c : part) text.bytes[text.size++] = c;
}

}  // namespace

short_text masked_number(std::string_view mask, std::uint64_t value) {
    std::size_t field_start = mask.find('#');
    if (field_start == std::string_view::npos) field_start = mask.size();
    std::size_t field_end = field_start;
    bool grouping = false;
    while (field_end < mask.size() && (mask[field_end] == '#' || mask[field_end] == ',')) {
        if (mask[field_end] == ',') grouping = true;
        ++field_end;
    }
    const std::size_t width = field_end - field_start;

    char digits[20];
    const std::size_t digit_count = write_digits(digits, value);
    char field[32];
    std::size_t field_size = 0;
    for (std::size_t i = 0; i < digit_count; ++i) {
        if (grouping && i > 0 && (digit_count - i) % 3 == 0) field[field_size++] = ',';
        field[field_size++] = digits[i];
    }

    short_text text;
    append(text, mask.substr(0, field_start));
    if (field_size > width) {
        append(text, "%");
    } else {
        for (std::size_t i = field_size; i < width; ++i) append(text, " ");
    }
    append(text, {field, field_size});
    append(text, mask.substr(field_end));
    return text;
}

short_text grouped_count(std::uint64_t value) { return masked_number("###,###,###", value); }

short_text level_field(std::uint64_t value) { return masked_number(" Priv ###", value); }

namespace {

// The digits of a value too long for `kept` significant digits, written at `out` as
// d.dddE+p: rounded half up on the first dropped digit, where a carry out of the top
// digit (9999999.5 -> 10000000) raises the power of ten by one. Returns the length.
std::size_t write_scientific(char* out, std::uint64_t value, std::size_t kept) {
    char digits[20];
    const std::size_t digit_count = write_digits(digits, value);
    std::size_t exponent = digit_count - 1;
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
        std::memcpy(out + size, digits + 1, last - 1);
        size += last - 1;
    }
    out[size++] = 'E';
    out[size++] = '+';
    return size + write_digits(out + size, exponent);
}

}  // namespace

short_text free_number(std::uint64_t value, int significant_digits) {
    short_text text;
    text.bytes[0] = ' ';
    const auto kept = static_cast<std::size_t>(significant_digits);
    const std::size_t count = digit_count(value);
    text.size = 1 + (count <= kept ? write_digits(text.bytes.data() + 1, value, count)
                                   : write_scientific(text.bytes.data() + 1, value, kept));
    text.bytes[text.size++] = ' ';
    return text;
}

short_text number_text(std::uint64_t value) {
    short_text text = free_number(value, 7);
    --text.size;
    return text;
}

}  // namespace veltrona
