#include "format/number.h"

namespace veltrona {

namespace {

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

    char digits[20]{};
    const std::size_t digit_count =
        number_detail::write_digits(digits, value, number_detail::digit_count(value));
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

}  // namespace veltrona
