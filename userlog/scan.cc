/*
 * Walks the user log once, a record at a time: each one read is shown on the console and then
 * added to the caller's statistics before the next is fetched. The returned outcome tells how the
 * walk ended. Records added before an early end stay in the statistics.
 */
#include "userlog/scan.h"

#include "format/number.h"

namespace veltrona {

namespace {

void show_bad_length(console& con) {
    write_text(con, "?");
    end_line(con);
    end_line(con);
    write_text(con, "ERROR: Invalid file record length.");
    end_line(con);
    write_text(con, "This program only works with a QELM 2.x format USERLOG.BBS file.");
    end_line(con);
}

void show_count(console& con, std::uint64_t record_count) {
    const short_text grouped = grouped_count(record_count);  // the view below reads it
    std::string_view count = grouped.view();
    // The text must hold something other than blanks, or the search gives npos, which is out of
    // range for remove_prefix.
    count.remove_prefix(count.find_first_not_of(' '));
    write_text(con, count);
    write_text(con, " users found.");
    end_line(con);
}

}  // namespace

scan_outcome run_scan(console_io& io, scan_statistics& stats, user_log& log,
                      const std::string& name) {
    scan_outcome outcome;
    switch (open_user_log(log, name, outcome.failure)) {
        // open_user_log leaves no file open in this case or the next, so neither closes the log.
        case open_result::failed:
            outcome.end = scan_end::failed;
            return outcome;
        case open_result::bad_length:
            show_bad_length(io.screen);
            outcome.end = scan_end::bad_length;
            return outcome;
        case open_result::opened:
            break;
    }
    show_count(io.screen, log.record_count);
    announce_scan(io.screen);

    // A log of 1536 bytes gives 3 records to walk; an empty one gives 0, and the body never runs.
    for (counted_number number = start_count(1, 15);
         number.value <= log.record_count && !io.screen.broken; count_up(number)) {
        if (poll_for_escape(io)) {
            close_user_log(log);
            show_abort(io.screen);
            outcome.end = scan_end::aborted;
            return outcome;
        }
        const user_record* record = read_next_record(log, outcome.failure);
        if (record == nullptr) {
            close_user_log(log);
            outcome.end = scan_end::failed;
            return outcome;
        }
        const name_text_bytes name_bytes = name_text(name_field(*record));
        const record_values values = take_values(*record);
        if (number.value == 1) show_record_labels(io.screen);
        show_record_block(io.screen, number, name_bytes, values.level, values.flag_bytes);
        add_record(stats, *record, values);
    }
    close_user_log(log);
    // A break while the last record is shown also ends as interrupted, though that record was
    // added.
    if (io.screen.broken) outcome.end = scan_end::interrupted;
    return outcome;
}

}  // namespace veltrona
