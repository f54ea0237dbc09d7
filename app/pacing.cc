/*
 * Decides when the scan looks up from its records, by due times for keys and frames and by a
 * budget of records between looks.
 */
#include "app/pacing.h"

#include <algorithm>

#include "userlog/user_log.h"

namespace veltrona {

look_due take_look(pacing& pace, pacing_clock::time_point now, bool keys_wanted,
                   bool frame_wanted) {
    look_due due;
    if (keys_wanted && now >= pace.next_key_look) {
        due.keys = true;
        // Counted from now, not from the missed due time, so a late look brings no burst of
        // catching up.
        pace.next_key_look = now + key_interval;
    }
    if (frame_wanted && now >= pace.next_frame) {
        due.frame = true;
        pace.next_frame = now + frame_interval;
    }
    return due;
}

std::size_t records_before_look(std::size_t quiet_polls, std::uint64_t records_left) {
    constexpr std::size_t block = read_block_records;
    const std::size_t most = quiet_polls == 0 ? 1 : std::min(quiet_polls, block);
    // Compared in 64 bits, so a large records_left is not cut short first; with none left the
    // result is 0.
    return static_cast<std::size_t>(std::min<std::uint64_t>(most, records_left));
}

}  // namespace veltrona
