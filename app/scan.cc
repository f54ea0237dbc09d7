#include "app/scan.h"

#include <algorithm>
#include <memory>

#include "app/progress.h"
#include "sys/signals.h"
#include "userlog/user_log.h"

namespace veltrona {

namespace {

bool is_escape(const key& k) { return k.kind == key_kind::character && k.code == escape_code; }

scan_end scan_records(console_io& io, scan_statistics& stats, user_log& log, sys_error& failure) {
    std::uint64_t number = 0;  // of the current record
    scan_end end = scan_end::done;
    while (number < log.record_count) {
        if (break_requested()) {
            end = scan_end::interrupted;
            break;
        }
        // A poll that is sure to find no key changes nothing: the records up to the next
        // poll that may find one are taken together.
        const std::size_t quiet = quiet_polls(io.keys);
        if (quiet == 0 && is_escape(poll_keyboard(io.keys))) {
            end = scan_end::aborted;
            break;
        }
        // The records left are a 64-bit count; the least of the two fits in a size_t.
        const auto most = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::size_t>(quiet, 1), log.record_count - number));
        const std::span<const user_record> records = read_records(log, most, failure);
        if (records.empty()) {
            end = scan_end::failed;
            break;
        }
        if (quiet != 0) pass_quiet_polls(io.keys, records.size());
        add_records(stats, records);
        number += records.size();
        if (frame_due(io.view, io.keys)) {
            show_record_block(io.screen, number, records.back());
            take_frame(io.view, io.screen, io.keys);
        }
    }
    if (const user_record* current = current_record(log); current != nullptr)
        show_record_block(io.screen, number, *current);
    return end;
}

}  // namespace

scan_outcome run_scan(console_io& io, scan_statistics& stats, const std::string& name) {
    write_text(io.screen, "Reading USERLOG.BBS: ");
    scan_outcome outcome;
    // The read buffer is the run's largest piece of memory; left unset, its pages are
    // first touched by the reads.
    const auto log = std::make_unique_for_overwrite<user_log>();
    switch (open_user_log(*log, name, outcome.failure)) {
        case open_result::failed:
            outcome.end = scan_end::failed;
            return outcome;
        case open_result::bad_length:
            outcome.length = log->length;
            show_bad_length(io.screen);
            outcome.end = scan_end::bad_length;
            return outcome;
        case open_result::opened:
            break;
    }
    outcome.length = log->length;
    show_count(io.screen, log->record_count);
    announce_scan(io.screen);
    outcome.end = scan_records(io, stats, *log, outcome.failure);
    close_user_log(*log);
    if (outcome.end == scan_end::aborted) show_abort(io.screen);
    return outcome;
}

}  // namespace veltrona
