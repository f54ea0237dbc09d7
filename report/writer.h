// The report writer: the report file replaced as a whole by the report of the scan.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"
#include "userlog/statistics.h"

namespace veltrona {

// Replaces the file `name` with the report of `stats`. On a failure the earlier report,
// if any, is exactly as it was.
status write_report(const scan_statistics& stats, const std::string& name);

// Writes `text` to a new file in the same directory, flushes it to disk and puts it in
// place of `name`, so that a reader sees the old report or the new one, never a part.
// Returns 0 or the system's error number of the step that failed, after removing the
// new file. When the directory takes no new file but the earlier report may be written,
// the report is rewritten in place instead: its new length is reserved first, so that a
// full disk or a file-size limit still leaves the earlier report exactly as it was.
int replace_file(const std::string& name, std::string_view text);

}  // namespace veltrona
