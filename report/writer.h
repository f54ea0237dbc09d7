// The report writer: its console line, then the report file replaced as a whole.
#pragma once

#include <string>

#include "app/console.h"
#include "userlog/file_io.h"
#include "userlog/statistics.h"

namespace veltrona {

enum class report_end {
    written,      // the new report stands under the report's name
    interrupted,  // a break was pending at the console line; no file was touched
    failed,       // the earlier report, if any, is exactly as it was
};

struct report_outcome {
    report_end end = report_end::written;
    io_failure failure;
};

// Writes "Writing: VELTRONA.TXT" and replaces the file `name` with the report of
// `stats`: the text goes to a new file in the same directory, is synced, and is then
// renamed over `name`, so a reader sees the old report or the new one, never a part.
report_outcome write_report(console& con, const scan_statistics& stats, const std::string& name);

// Writes `text` to a new file and renames it over `name` as above; returns 0 or the
// error number of the step that failed, after removing the new file.
int replace_file(const std::string& name, const std::string& text);

}  // namespace veltrona
