// The console model: a 25x80 grid of cells with current colours and a cursor, and the
// operations through which everything on the screen is written. The model is the
// truth; the plain-text screen and the terminal are views of it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrona {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
inline constexpr std::size_t screen_cells = std::size_t{screen_rows} * screen_columns;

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

struct console {
    std::array<cell, screen_cells> cells{};
    unsigned char foreground = light_grey;
    unsigned char background = black;
    int row = 1;  // cursor, counted from 1
    int column = 1;
};

// Every cell becomes a space in the current colours; the cursor goes to row 1, column 1.
void clear_screen(console& con);

// Later writes use this pair.
void set_colours(console& con, unsigned char foreground, unsigned char background);

// The next character goes to this cell.
void move_cursor(console& con, int row, int column);

// Each byte goes into the cell under the cursor, never read as a control; after column
// 80 the cursor continues at column 1 of the next row. Text with the cursor off the
// screen (below row 25, past column 80) is dropped.
void write_text(console& con, std::string_view text);

// The cursor moves to column 1 of the next row; no cell changes.
void end_line(console& con);

// The cell at (row, column), both counted from 1; off the screen, a blank cell.
const cell& cell_at(const console& con, int row, int column);

// The codes of one row, 80 of them.
std::string row_text(const console& con, int row);

}  // namespace veltrona
