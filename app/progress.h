// The scan's progress display: the announcement, the record block redrawn in place for
// every record, and the poll for Escape.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/console.h"
#include "app/keyboard.h"
#include "app/terminal.h"
#include "userlog/decode.h"

namespace veltrona {

// The screen and the keyboard, as the scan and the report writer use them, and the
// terminal that shows the screen and gives the keys, if any.
struct console_io {
    console screen;
    keyboard keys;
    terminal view;
};

// Writes "Preocessing..." and ends the line.
void announce_scan(console& con);

// Lets the terminal catch up with the screen when due, then polls the keyboard once;
// true when the key was Escape. Any other key is dropped.
bool poll_for_escape(console_io& io);

// Draws what rows 5 to 11 show alike for every record: "Record:" and the labels. The
// scan draws them with the first record; nothing else writes to those rows meanwhile,
// so every record after it needs only its values drawn.
void show_record_labels(console& con);

// Draws the values of rows 5 to 11 beside their labels: the record number (counted with
// 15 significant digits), the name text, the level (0 to 255) and the masks of the four
// flag bytes.
void show_record_block(console& con, const counted_number& record_number,
                       const name_text_bytes& name, unsigned level,
                       const std::array<unsigned char, flag_byte_count>& flag_bytes);

// An empty line, then "Abort".
void show_abort(console& con);

}  // namespace veltrona
