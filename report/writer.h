// The report writer: the report file replaced as a whole by the report of the scan.
#pragma once

#include <string>
#include <string_view>

#include "report/replacement.h"
#include "sys/error.h"
#include "userlog/statistics.h"

namespace veltrona {

// Replaces the file `name` with the report of `stats`; `user_log_name` is the user log
// it was made from, never to be overwritten. On a failure the earlier report, if any, is
// exactly as it was.
result<replacement> write_report(const scan_statistics& stats, const std::string& name,
                                 const std::string& user_log_name);

// Puts `text` in place of the file `name` as replace_report says, with this platform's
// file operations.
result<replacement> replace_file(const std::string& name, std::string_view text,
                                 const std::string& user_log_name);

}  // namespace veltrona
