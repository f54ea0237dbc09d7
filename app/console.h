// The console model: a 25x80 grid of cells with current colours and a cursor, and the
// operations through which everything on the screen is written. The model is the
// truth; the plain-text screen and the terminal are views of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/signals.h"

namespace veltrona {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
inline constexpr std::size_t screen_cells = screen_rows * screen_columns;

// PC text-mode palette indices.
inline constexpr unsigned char black = 0;
inline constexpr unsigned char cyan = 3;
inline constexpr unsigned char red = 4;
inline constexpr unsigned char light_grey = 7;
inline constexpr unsigned char bright_white = 15;

struct cell {
    unsigned char code = ' ';
    unsigned char foreground = light_grey;
    unsigned char background = black;

    bool operator==(const cell&) const = default;
};

// A row whose cells all have one colour pair: a write in that pair leaves the colour
// planes as they are.
struct row_colouring {
    bool uniform = false;
    unsigned char foreground = 0;
    unsigned char background = 0;
};

// The grid is kept as three planes so that a run of text is three block copies.
struct console {
    std::array<unsigned char, screen_cells> codes{};
    std::array<unsigned char, screen_cells> foregrounds{};
    std::array<unsigned char, screen_cells> backgrounds{};
    // Kept by clear_screen and write_text, the only writers of the planes.
    std::array<row_colouring, screen_rows> row_colours{};
    unsigned char foreground = light_grey;
    unsigned char background = black;
    int row = 1;  // cursor, counted from 1
    int column = 1;
    // Set when a break was pending at a write: the run ends there and the screen
    // keeps what it showed.
    bool broken = false;
};

// Every cell becomes a space in the current colours; the cursor goes to row 1, column 1.
void clear_screen(console& con);

// Later writes use this pair.
void set_colours(console& con, unsigned char foreground, unsigned char background);

// The next character goes to this cell.
inline void move_cursor(console& con, int row, int column) {
    if (con.broken) return;
    con.row = row;
    con.column = column;
}

// write_text in full: any text at any cursor position, wrapping after column 80 and
// painting the colour planes. write_text calls it for all but its common case.
void write_text_anywhere(console& con, std::string_view text);

// Each byte goes into the cell under the cursor, never read as a control; after column
// 80 the cursor continues at column 1 of the next row. Text below row 25 is dropped.
// A pending break marks the console broken and writes nothing, now or later.
//
// Inline for the common case, a text that ends inside the cursor's row on a row already
// in the current colours throughout (every row of the record block): a plain copy.
inline void write_text(console& con, std::string_view text) {
    const auto row = static_cast<std::size_t>(con.row - 1);
    const auto column = static_cast<std::size_t>(con.column - 1);
    if (con.broken || row >= screen_rows || column + text.size() >= screen_columns ||
        !con.row_colours[row].uniform || con.row_colours[row].foreground != con.foreground ||
        con.row_colours[row].background != con.background || break_requested()) {
        write_text_anywhere(con, text);
        return;
    }
    std::memcpy(con.codes.data() + row * screen_columns + column, text.data(), text.size());
    con.column += static_cast<int>(text.size());
}

// The cursor moves to column 1 of the next row; no cell changes.
inline void end_line(console& con) {
    if (con.broken) return;
    con.column = 1;
    ++con.row;
}

// The cell at (row, column), both counted from 1.
cell cell_at(const console& con, int row, int column);

// The bytes of one row, 80 of them.
std::string_view row_codes(const console& con, int row);

}  // namespace veltrona
