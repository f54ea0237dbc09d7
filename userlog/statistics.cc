#include "userlog/statistics.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Kept out of line: inlined into the run's once-called code, the compiler took the
// record loop for cold and left its short inner loops as loops, three times the
// instructions per record.
[[gnu::noinline]] void add_records(scan_statistics& stats, std::span<const user_record> records) {
    if (records.empty()) return;
    const bool all_in_use = std::all_of(stats.time_recorded.begin(), stats.time_recorded.end(),
                                        [](bool recorded) { return recorded; });
    // The nine billing fields lie within 56 bytes from the first one. Every byte there is
    // OR-ed over the block, whole words at a time: a field whose three bytes stay zero
    // shows no time, the common case in a class nobody uses. The bytes between the
    // fields are OR-ed along and never looked at.
    constexpr std::size_t words = 7;
    std::array<std::uint64_t, words> bytes_seen{};
    for (const user_record& record : records) {
        add_levels_and_flags(stats, record);
        if (all_in_use) continue;  // a class in use stays in use
        const unsigned char* billing = billing_field(record, 0).data();
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t word;
            std::memcpy(&word, billing + 8 * w, sizeof word);
            bytes_seen[w] |= word;
        }
    }
    if (all_in_use) return;
    const auto seen = std::bit_cast<std::array<unsigned char, 8 * words>>(bytes_seen);
    for (int k = 0; k < billing_class_count; ++k) {
        bool& recorded = stats.time_recorded[static_cast<std::size_t>(k)];
        const auto at = static_cast<std::size_t>(billing_field(records[0], k).data() -
                                                 billing_field(records[0], 0).data());
        if (recorded || (seen[at] | seen[at + 1] | seen[at + 2]) == 0) continue;
        recorded = std::any_of(records.begin(), records.end(), [k](const user_record& record) {
            return time_recorded(billing_field(record, k));
        });
    }
}

}  // namespace veltrona
