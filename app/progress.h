// The scan's progress display: the count line, the announcement, the record block and
// the closing line of an abort.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "userlog/record.h"

namespace veltrona {

// Completes the line "Reading USERLOG.BBS: " with the record count and " users found.".
void show_count(console& con, std::uint64_t record_count);

// Completes that line with "?" and says why the user log cannot be read.
void show_bad_length(console& con);

// Writes "Preocessing..." and ends the line.
void announce_scan(console& con);

// Draws rows 5 to 11: the record number, the name text, the privilege level and the
// masks of the four flag bytes of `record`, and leaves the cursor at row 12, column 1.
// Each block covers all that the one before it showed, so the screen never needs
// clearing between records.
void show_record_block(console& con, std::uint64_t record_number, const user_record& record);

// An empty line, then "Abort".
void show_abort(console& con);

}  // namespace veltrona
