#include "userlog/statistics.h"

#include <initializer_list>

namespace veltrona {

namespace {

void raise_maximum(billing_maximum& maximum,
                   std::span<const unsigned char, billing_field_size> field) {
    maximum.text = time_text(field);
    maximum.order = time_text_order(field);
    maximum.hours_order = hours_order_of(field);
}

// Out of the loop's way: a maximum is seldom raised.
[[gnu::noinline]] void raise_maximum(scan_statistics& stats, const user_record& record, int k) {
    raise_maximum(stats.billing_maxima[static_cast<std::size_t>(k)], billing_field(record, k));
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
        list.position_of.fill(unique_flag_list::not_met);
        list.position_of[0] = 0;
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
        if (list.position_of[byte] == unique_flag_list::not_met) {
            ++list.count;
            list.elements[list.count] = flag_mask(byte);
            list.position_of[byte] = static_cast<std::uint16_t>(list.count);
        }
    }

    // Byte-wise text order, not numeric order: " 9:00" beats " 10:00". An empty field
    // gives " 0:00", the least of all time texts, and raises nothing.
    for (int k = 0; k < billing_class_count; ++k) {
        const auto field = billing_field(record, k);
        billing_maximum& maximum = stats.billing_maxima[static_cast<std::size_t>(k)];
        // Hours that come before the greatest's decide alone: the minutes are looked at
        // only when the hours are the same or come after.
        const bool raises =
            hours_order_of(field) >= maximum.hours_order && time_text_order(field) > maximum.order;
        if (raises) [[unlikely]]
            raise_maximum(stats, record, k);
    }
}

}  // namespace veltrona
