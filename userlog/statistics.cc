#include "userlog/statistics.h"

#include <algorithm>

#include "userlog/decode.h"

namespace veltrona {

namespace {

void add_levels_and_flags(scan_statistics& stats, const user_record& record) {
    const unsigned level = privilege_level(record);
    ++stats.level_counts[level];

    if (level > 253 && stats.top_user_count < top_user_limit) {
        top_user& user = stats.top_users[stats.top_user_count++];
        user.level = static_cast<unsigned char>(level);
        const auto name = name_field(record);
        std::copy(name.begin(), name.end(), user.name.begin());
    }

    for (int k = 0; k < flag_byte_count; ++k) {
        unique_flags& flags = stats.flags[static_cast<std::size_t>(k)];
        const unsigned char byte = flag_byte(record, k);
        if (!flags.seen[byte]) {
            flags.seen[byte] = true;
            flags.values[flags.count++] = byte;
        }
    }
}

}  // namespace

void add_records(scan_statistics& stats, std::span<const user_record> records) {
    // Only a class with no time yet can change: those are looked at, in one pass with
    // the rest. A field of three zero bytes, the common case in a class nobody uses,
    // shows no time; any other field is looked at closely once the pass is over.
    std::array<int, billing_class_count> open{};
    int open_count = 0;
    for (int k = 0; k < billing_class_count; ++k)
        if (!stats.time_recorded[static_cast<std::size_t>(k)]) open[open_count++] = k;
    std::array<unsigned, billing_class_count> bytes_seen{};
    for (const user_record& record : records) {
        add_levels_and_flags(stats, record);
        for (int i = 0; i < open_count; ++i) {
            const auto field = billing_field(record, open[i]);
            bytes_seen[i] |= field[0] | field[1] | field[2];
        }
    }
    for (int i = 0; i < open_count; ++i) {
        if (bytes_seen[i] == 0) continue;
        const int k = open[i];
        stats.time_recorded[static_cast<std::size_t>(k)] = std::any_of(
            records.begin(), records.end(),
            [k](const user_record& record) { return time_recorded(billing_field(record, k)); });
    }
}

}  // namespace veltrona
