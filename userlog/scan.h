// The scan: the one pass over the user log that shows every record and adds it to the
// statistics.
#pragma once

#include <string>

#include "app/progress.h"
#include "userlog/file_io.h"
#include "userlog/statistics.h"
#include "userlog/user_log.h"

namespace veltrona {

enum class scan_end {
    done,         // every record was added
    bad_length,   // the length is not a whole number of records
    aborted,      // Escape
    interrupted,  // a break was pending at a console write
    failed,       // opening or reading the file failed
};

struct scan_outcome {
    scan_end end = scan_end::done;
    io_failure failure;
};

// Opens the user log `name` (the console line "Reading ...: " just written), shows the
// count line, announces the scan, then polls, reads, shows and adds each record in turn,
// and closes the file on every path.
scan_outcome run_scan(console_io& io, scan_statistics& stats, user_log& log,
                      const std::string& name);

}  // namespace veltrona
