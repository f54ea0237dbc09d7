/*
 * Builds number texts in fixed buffers. The digits come from write_digits; masked_number lays them
 * into the field of a mask, while free_number writes them out or, when there are too many, hands
 * the value to append_scientific. The other public functions call these two with fixed arguments.
 */
#include "format/number.h"

#include <stdexcept>

namespace veltrona {

void short_text::append(std::string_view part) {
    // The subtraction cannot wrap, since length never exceeds capacity; checking before the copy
    // leaves the text unchanged on a throw.
    if (part.size() > capacity - length) throw std::length_error("short text overflow");
    for (const char c : part) buffer[length++] = c;
}

namespace {

void append(short_text& text, std::string_view part) { text.append(part); }

// The decimal digits of `value`, with no leading zeros ("0" for zero), at `out`; returns
// their count (at most 20).
std::size_t write_digits(char* out, std::uint64_t value) {
    char reversed[20];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
}

// `value`, which has more than `kept` digits, as d.dddE+p: rounded half up on the first
// dropped digit, where a carry out of the top digit (9999999.5 -> 10000000) raises the
// power of ten by one. Trailing zeros of the kept digits are dropped.
void append_scientific(short_text& text, std::uint64_t value, std::size_t kept) {
    char digits[20];
    const std::size_t count = write_digits(digits, value);
    std::size_t exponent = count - 1;
    // With 7 kept, 12345675 drops its final 5, so the 7 before it becomes 8: 1.234568E+7.
    if (digits[kept] >= '5') {
        std::size_t i = kept;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) {
            // Every kept digit was a 9 and is now 0: 99999995 comes out as 1E+8.
            digits[0] = '1';
            ++exponent;
        } else {
            ++digits[i - 1];
        }
    }
    std::size_t last = kept;
    while (last > 1 && digits[last - 1] == '0') --last;
    append(text, {digits, 1});
    if (last > 1) {
        append(text, ".");
        append(text, {digits + 1, last - 1});
    }
    append(text, "E+");
    char power[20];
    append(text, {power, write_digits(power, exponent)});
}

}  // namespace

short_text masked_number(number_mask checked_mask, std::uint64_t value) {
    const std::string_view mask = checked_mask.text();
    std::size_t field_start = mask.find('#');
    // Without a '#' the field is empty and sits at the end, so the number follows the literals
    // behind a "%".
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
        // Commas go where a multiple of three digits remains, wherever the mask has its own:
        // 1234567 gets them before indexes 1 and 4, giving 1,234,567.
        if (grouping && i > 0 && (digit_count - i) % 3 == 0) field[field_size++] = ',';
        field[field_size++] = digits[i];
    }

    short_text text;
    append(text, mask.substr(0, field_start));
    // 1000 in " Priv ###" needs four places and has three, giving " Priv %1000".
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

short_text free_number(std::uint64_t value, int significant_digits) {
    short_text text;
    append(text, " ");
    char digits[20];
    const std::size_t count = write_digits(digits, value);
    const auto kept = static_cast<std::size_t>(significant_digits);
    // A count equal to the limit stays plain, as append_scientific reads the first dropped digit
    // and needs one to exist.
    if (count <= kept) {
        append(text, {digits, count});
    } else {
        append_scientific(text, value, kept);
    }
    append(text, " ");
    return text;
}

short_text number_text(std::uint64_t value) {
    short_text text = free_number(value, 7);
    text.drop_last();
    return text;
}

}  // namespace veltrona
