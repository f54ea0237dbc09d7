#include "userlog/statistics.h"

#include <algorithm>

#include "userlog/decode.h"

namespace veltrona {

void add_record(scan_statistics& stats, const user_record& record) {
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

    // Once every class is in use, no record can change the billing section.
    if (stats.classes_in_use == billing_class_count) return;
    for (int k = 0; k < billing_class_count; ++k) {
        bool& recorded = stats.time_recorded[static_cast<std::size_t>(k)];
        if (!recorded && time_recorded(billing_field(record, k))) {
            recorded = true;
            ++stats.classes_in_use;
        }
    }
}

}  // namespace veltrona
