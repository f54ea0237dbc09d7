#include "app/driver.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/version.h"
#include "console/glyphs.h"
#include "report/writer.h"
#include "sys/directory.h"
#include "sys/stream.h"
#include "userlog/statistics.h"

namespace veltrona {

namespace {

constexpr std::string_view user_log_name = "USERLOG.BBS";
constexpr std::string_view report_name = "VELTRONA.TXT";

void draw_title_bar(console& con) {
    clear_screen(con);
    set_colours(con, black, cyan);
    write_text(con, std::string(screen_columns, ' '));
    move_cursor(con, 1, 1);
    set_colours(con, bright_white, red);
    write_text(con, " VELTRONA ");
    write_text(con, version_text);
    write_text(con, " ");
    set_colours(con, black, cyan);
    write_text(con, " QELM Userlog Reporting Utility ");
    end_line(con);
    set_colours(con, light_grey, black);
    end_line(con);
}

void show_not_found(console& con) {
    write_text(con, "ERROR: ");
    write_text(con, user_log_name);
    write_text(con, " NOT FOUND.");
    end_line(con);
}

run_result interrupted(int signal) { return {exit_done, signal, {}}; }

// "Error N: cause (FILE)" on a line of its own, unless a break ends the run first.
run_result fail(console& con, const sys_error& failure) {
    if (int signal = 0; break_pending(signal)) return interrupted(signal);
    if (con.column != 1) end_line(con);
    // The system's text is in the user's language; the screen shows code page 437.
    write_text(con, cp437_from_utf8(describe(failure)));
    end_line(con);
    return {exit_failure, 0, complaint_text(failure)};
}

// A screen or complaint written into the user log would change it, as `veltrona
// >>USERLOG.BBS` would: such a stream is refused before anything is written, and is
// then written to by no one.
std::optional<run_result> refuse_user_log_as_output(console& con, const std::string& log_file) {
    const bool output = stream_is_file(1, log_file);
    const bool error = stream_is_file(2, log_file);
    if (!output && !error) return std::nullopt;
    run_result refused = fail(con, sys_error{0, output ? "standard output" : "standard error",
                                             failure_kind::user_log, failed_step::writing});
    refused.output_is_user_log = output;
    refused.error_is_user_log = error;
    return refused;
}

}  // namespace

run_result run_veltrona(console_io& io) {
    console& con = io.screen;
    // The statistics are the run's only state that the scan fills; they never grow.
    const auto stats = std::make_unique<scan_statistics>();

    // Each stage asks for a break before it writes to the console: one ends the run
    // there.
    int signal = 0;
    if (break_pending(signal)) return interrupted(signal);
    draw_title_bar(con);
    // Looking for the user log may wait on a slow disk.
    if (!show_now(io, signal)) return interrupted(signal);

    const result<std::string> found_log = find_in_any_case(user_log_name, true);
    if (!found_log) return fail(con, found_log.error());
    const std::string& log_file = *found_log;
    if (!is_regular_file(log_file)) {
        if (break_pending(signal)) return interrupted(signal);
        show_not_found(con);
        return {exit_bad_input, 0, std::string(user_log_name) + " not found"};
    }
    if (std::optional<run_result> refused = refuse_user_log_as_output(con, log_file))
        return std::move(*refused);

    const scan_outcome scan = run_scan(io, *stats, log_file);
    switch (scan.end) {
        case scan_end::bad_length:
            return {exit_bad_input, 0,
                    log_file + ": invalid file record length (" + std::to_string(scan.length) +
                        " bytes is not a whole number of 512-byte records)"};
        case scan_end::aborted:
            return {exit_done, 0, {}};
        case scan_end::failed:
            return fail(con, scan.failure);
        case scan_end::interrupted:
            return interrupted(scan.signal);
        case scan_end::done:
            break;
    }
    if (break_pending(signal)) return interrupted(signal);
    end_line(con);
    write_text(con, "Writing: VELTRONA.TXT");
    end_line(con);
    // On the screen while the report is written and synced, which may take a while.
    if (!show_now(io, signal)) return interrupted(signal);
    const result<std::string> report_file = find_in_any_case(report_name, false);
    if (!report_file) return fail(con, report_file.error());
    result<replacement> written = write_report(*stats, *report_file, log_file);
    if (!written) return fail(con, written.error());
    run_result done;
    if (const std::optional<sys_error>& unsynced = (*written).directory_not_synced)
        done.warning = *report_file +
                       " is in place, but its directory was not synced: " + cause_text(*unsynced);
    // A signal held back while the report was replaced ends the run now.
    if (break_pending(signal)) {
        run_result ended = interrupted(signal);
        ended.warning = std::move(done.warning);
        return ended;
    }
    end_line(con);
    write_text(con, "Done.");
    end_line(con);
    return done;
}

}  // namespace veltrona
