// The scan stage: the one pass over the user log that reads each record, adds it to the
// statistics and shows its progress.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/terminal.h"
#include "sys/error.h"
#include "userlog/statistics.h"

namespace veltrona {

// The screen and the keyboard, as the stages use them, and the terminal that shows the
// screen and gives the keys, if any.
struct console_io {
    console screen;
    keyboard keys;
    terminal view;
};

enum class scan_end {
    done,         // every record was added
    bad_length,   // the length is not a whole number of records
    aborted,      // Escape
    interrupted,  // a break or termination signal arrived, or the terminal went away
    failed,       // opening or reading the file failed
};

struct scan_outcome {
    scan_end end = scan_end::done;
    sys_error failure;
    std::uint64_t length = 0;  // of the user log, in bytes
    int signal = 0;            // that ends an interrupted run
};

// Draws the screen on the terminal now, before a stage that may wait. False when the
// terminal has stopped taking output and that ends the run, by `signal` (the hangup).
bool show_now(console_io& io, int& signal);

// True when a break or termination signal has arrived: it ends the run before anything
// more is written to the console, by the signal it leaves in `signal`. Every stage asks
// before it writes.
bool break_pending(int& signal);

// Writes "Reading USERLOG.BBS: ", opens the user log `name` and shows the count line,
// announces the scan, then for each record polls the keyboard, reads the record and adds
// it to `stats`; closes the file on every path. The terminal is drawn on before the file
// is opened and before the first record is read; the record block is drawn when someone
// can see it: at a frame (about 60 a second while the records move on, whatever the
// speed of the disk) and when the scan ends, however it ends.
scan_outcome run_scan(console_io& io, scan_statistics& stats, const std::string& name);

}  // namespace veltrona
