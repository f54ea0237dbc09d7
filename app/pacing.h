// The scan's pacing: how many records it may take before it must look up again, at the
// keyboard, the signals and the terminal. The keyboard's budget is the polls that
// cannot find a key; the clock's is read at each look, which comes at least once per
// block the user log reads, however long that read takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veltrona {

using pacing_clock = std::chrono::steady_clock;

// About 60 frames a second while the records change: a person sees the block move, and
// the terminal is not kept busy.
inline constexpr auto frame_interval = std::chrono::microseconds(1'000'000 / 60);
// The system is asked for keys about once a millisecond: often enough that a key acts
// as it comes (a terminal's lone Escape once it has waited its moment), seldom enough to
// cost nothing.
inline constexpr auto key_interval = std::chrono::milliseconds(1);

struct pacing {
    pacing_clock::time_point next_frame{};
    pacing_clock::time_point next_key_look{};
};

// Pacing that starts with a frame just drawn at `now`.
inline pacing start_pacing(pacing_clock::time_point now) { return {now + frame_interval, now}; }

// What a look at the clock finds due.
struct look_due {
    bool keys = false;   // ask the system for keys
    bool frame = false;  // bring the model up to date and draw a frame
};

// At `now`: keys when `keys_wanted` (keys may come) and their interval is over; a frame
// when `frame_wanted` (a terminal shows frames, and the records moved on) and the frame
// interval is over. What is due starts its interval again.
look_due take_look(pacing& pace, pacing_clock::time_point now, bool keys_wanted, bool frame_wanted);

// The records the scan may take before its next look: one after a poll that may have
// found a key (`quiet_polls` 0), otherwise as many as the keyboard's quiet polls allow,
// up to one block of the user log and no more than `records_left`.
std::size_t records_before_look(std::size_t quiet_polls, std::uint64_t records_left);

}  // namespace veltrona
