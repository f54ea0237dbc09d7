#include "app/scan.h"

#include <algorithm>
#include <memory>

#include "app/pacing.h"
#include "app/progress.h"
#include "sys/signals.h"
#include "userlog/user_log.h"

namespace veltrona {

namespace {

bool is_escape(const key& k) { return k.kind == key_kind::character && k.code == escape_code; }

// The records, each polled for and added, with a look between blocks of them: at the
// signals, at job control, and by the clock at the keyboard and the terminal.
scan_end take_records(console_io& io, scan_statistics& stats, user_log& log, std::uint64_t& number,
                      scan_outcome& outcome) {
    // Every look but the first comes after records were taken: the model has moved on.
    pacing pace = start_pacing(pacing_clock::now());
    while (number < log.record_count) {
        if (break_pending(outcome.signal)) return scan_end::interrupted;
        take_job_control(io.view, io.keys);
        const bool keys_wanted = keys_may_come(io.keys);
        const bool frame_wanted = shows_frames(io.view);
        if (keys_wanted || frame_wanted) {
            const pacing_clock::time_point now = pacing_clock::now();
            const look_due due = take_look(pace, now, keys_wanted, frame_wanted);
            if (due.keys) look_for_keys(io.keys, now);
            if (due.frame) {
                if (const user_record* current = current_record(log); current != nullptr)
                    show_record_block(io.screen, number, *current);
                if (!show_now(io, outcome.signal)) return scan_end::interrupted;
            }
        }
        // A poll that is sure to find no key changes nothing: the records up to the next
        // poll that may find one are taken together.
        const std::size_t quiet = quiet_polls(io.keys);
        if (quiet == 0 && is_escape(poll_keyboard(io.keys))) return scan_end::aborted;
        const std::span<const user_record> records = read_records(
            log, records_before_look(quiet, log.record_count - number), outcome.failure);
        if (records.empty()) return scan_end::failed;
        add_records(stats, records);
        number += records.size();
    }
    return scan_end::done;
}

// The count line, the scan, and the block of the record it ended on, with "Abort" after
// an Escape.
scan_end scan_records(console_io& io, scan_statistics& stats, user_log& log,
                      scan_outcome& outcome) {
    if (break_pending(outcome.signal)) return scan_end::interrupted;
    show_count(io.screen, log.record_count);
    announce_scan(io.screen);
    // Before the first read, which may wait on a slow disk.
    if (!show_now(io, outcome.signal)) return scan_end::interrupted;
    std::uint64_t number = 0;  // of the current record
    const scan_end end = take_records(io, stats, log, number, outcome);
    // The block of the record the scan ended on, however it ended: each record's block
    // stands for the record as it was taken, before any break, and is only drawn late.
    if (const user_record* current = current_record(log); current != nullptr)
        show_record_block(io.screen, number, *current);
    if (end == scan_end::interrupted || break_pending(outcome.signal)) return scan_end::interrupted;
    if (end == scan_end::aborted) show_abort(io.screen);
    return end;
}

}  // namespace

bool show_now(console_io& io, int& signal) {
    if (show_frame(io.view, io.screen) == view_status::shown) return true;
    signal = hangup_signal();
    return signal == 0;
}

bool break_pending(int& signal) {
    if (!break_requested()) return false;
    signal = pending_signal();
    return true;
}

scan_outcome run_scan(console_io& io, scan_statistics& stats, const std::string& name) {
    scan_outcome outcome;
    if (break_pending(outcome.signal)) {
        outcome.end = scan_end::interrupted;
        return outcome;
    }
    write_text(io.screen, "Reading USERLOG.BBS: ");
    // Before the user log is opened, which may wait on a slow disk.
    if (!show_now(io, outcome.signal)) {
        outcome.end = scan_end::interrupted;
        return outcome;
    }
    // The read buffer is the run's largest piece of memory; left unset, its pages are
    // first touched by the reads.
    const auto log = std::make_unique_for_overwrite<user_log>();
    switch (open_user_log(*log, name, outcome.failure)) {
        case open_result::failed:
            outcome.end = scan_end::failed;
            return outcome;
        case open_result::bad_length:
            outcome.length = log->length;
            outcome.end =
                break_pending(outcome.signal) ? scan_end::interrupted : scan_end::bad_length;
            if (outcome.end == scan_end::bad_length) show_bad_length(io.screen);
            return outcome;
        case open_result::opened:
            break;
    }
    outcome.length = log->length;
    outcome.end = scan_records(io, stats, *log, outcome);
    close_user_log(*log);
    return outcome;
}

}  // namespace veltrona
