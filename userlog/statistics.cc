#include "userlog/statistics.h"

#include <initializer_list>

namespace veltrona {

namespace {

inline constexpr std::array<unsigned, 6> powers_of_10 = {1, 10, 100, 1000, 10000, 100000};

// How many decimal digits n has, n being under 100,000.
std::size_t digit_count(unsigned n) {
    return 1 + (n >= 10) + (n >= 100) + (n >= 1000) + (n >= 10000);
}

// The part of a time text that differs between two values of n: the digits and the ':'.
short_text hours_text(unsigned n) {
    short_text text = number_text(n);
    text.bytes[text.size++] = ':';
    return text;
}

// Makes `maximum` the field's time text, and finds for each length the least n that
// beats it: rare, so made plainly from the texts.
void raise_maximum(billing_maximum& maximum,
                   std::span<const unsigned char, billing_field_size> field) {
    maximum.text = time_text(field);
    maximum.hours = field[0] + 255u * field[1];
    maximum.minutes = field[2] % 100u;
    const short_text hours = hours_text(maximum.hours);
    for (std::size_t length = 1; length < maximum.least_beating.size(); ++length) {
        unsigned low = length == 1 ? 0 : powers_of_10[length - 1];
        unsigned high = powers_of_10[length];
        while (low < high) {
            const unsigned middle = low + (high - low) / 2;
            if (hours_text(middle).view() > hours.view())
                high = middle;
            else
                low = middle + 1;
        }
        maximum.least_beating[length] = low;
    }
}

}  // namespace

void init_statistics(scan_statistics& stats) {
    stats.level_counts.fill(0);
    stats.top_user_count = 0;
    for (top_user_entry& entry : stats.top_users) entry.size = 0;
    for (unique_flag_list& list : stats.unique_flags) {
        list.elements.fill(flag_mask_text{});
        list.elements[0] = flag_mask(0);
        list.count = 0;
        list.position_of.fill(0);
    }
    const unsigned char no_time[billing_field_size] = {0, 0, 0};
    for (billing_maximum& maximum : stats.billing_maxima) raise_maximum(maximum, no_time);
}

record_values take_values(const user_record& record) {
    record_values values;
    values.level = privilege_level(record);
    for (int k = 0; k < flag_byte_count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        values.flag_bytes[i] = flag_byte(record, k);
        values.flag_masks[i] = flag_mask(values.flag_bytes[i]);
    }
    return values;
}

top_user_entry make_top_user_entry(unsigned level,
                                   std::span<const unsigned char, name_field_size> name) {
    top_user_entry entry;
    const short_text number = number_text(level);
    const name_text_bytes text = name_text(name);
    std::string_view trimmed = view(text);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    for (std::string_view part : {number.view(), std::string_view(" - "), trimmed})
        for (char c : part) entry.bytes[entry.size++] = c;
    return entry;
}

void add_record(scan_statistics& stats, const user_record& record, const record_values& values) {
    ++stats.level_counts[values.level];

    if (values.level > 253 && stats.top_user_count < top_user_limit) {
        ++stats.top_user_count;
        stats.top_users[stats.top_user_count] =
            make_top_user_entry(values.level, name_field(record));
    }

    for (std::size_t k = 0; k < stats.unique_flags.size(); ++k) {
        unique_flag_list& list = stats.unique_flags[k];
        const unsigned char byte = values.flag_bytes[k];
        // A mask and its byte determine each other, so looking up the byte is looking up
        // the mask.
        if (byte != 0 && list.position_of[byte] == 0) {
            ++list.count;
            list.elements[list.count] = values.flag_masks[k];
            list.position_of[byte] = static_cast<std::uint16_t>(list.count);
        }
    }

    for (int k = 0; k < billing_class_count; ++k) {
        const auto field = billing_field(record, k);
        billing_maximum& maximum = stats.billing_maxima[static_cast<std::size_t>(k)];
        // Byte-wise text order, not numeric order: " 9:00" beats " 10:00". The texts of
        // two different n differ before the minutes; an equal n is decided by them. An
        // empty field gives " 0:00", the least of all time texts, and raises nothing.
        const unsigned hours = field[0] + 255u * field[1];
        const unsigned minutes = field[2] % 100u;
        if (hours >= maximum.least_beating[digit_count(hours)] ||
            (hours == maximum.hours && minutes > maximum.minutes))
            raise_maximum(maximum, field);
    }
}

}  // namespace veltrona
