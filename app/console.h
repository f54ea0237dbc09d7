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
    // Bit r - 1 is set when row r is in the current colours throughout: a write there
    // needs only its characters copied. Kept with row_colours and the current colours.
    std::uint32_t plain_rows = 0;
    unsigned char foreground = light_grey;
    unsigned char background = black;
    int row = 1;  // cursor, counted from 1
    int column = 1;
    // Set when a break was pending at a write: the run ends there and the screen
    // keeps what it showed.
    bool broken = false;
};

// A text for a fixed place on the screen (counted from 1), in a run of cells of a width
// known when compiling. The run holds the text and, beyond it, what the screen shows
// there: writing the whole run changes no more than writing the text would.
template <std::size_t Width>
struct placed_text {
    int row = 1;
    int column = 1;
    const char* run = nullptr;  // Width bytes
    std::size_t size = Width;   // of the text itself

    std::string_view text() const { return {run, size}; }
};

template <std::size_t Width>
placed_text<Width> placed(int row, int column, const std::array<char, Width>& text) {
    return {row, column, text.data()};
}

// A literal, without its ending zero.
template <std::size_t Length>
placed_text<Length - 1> placed(int row, int column, const char (&literal)[Length]) {
    return {row, column, literal};
}

// Where the cell at (row, column), both counted from 1, stands in each plane.
constexpr std::size_t cell_index(int row, int column) {
    return static_cast<std::size_t>(row - 1) * screen_columns +
           static_cast<std::size_t>(column - 1);
}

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

// True when `size` characters from (row, column) on end inside that row, before its
// last column: no wrap, and the cursor stays in the row.
constexpr bool ends_inside_row(int row, int column, std::size_t size) {
    return row >= 1 && row <= screen_rows && column >= 1 &&
           static_cast<std::size_t>(column - 1) + size < screen_columns;
}

// True when `text` written at (row, column) ends inside that row, on a row in the current
// colours throughout: only its characters need copying.
inline bool writes_plainly(const console& con, int row, int column, std::string_view text) {
    return ends_inside_row(row, column, text.size()) && (con.plain_rows >> (row - 1) & 1) != 0;
}

// Each byte goes into the cell under the cursor, never read as a control; after column
// 80 the cursor continues at column 1 of the next row. Text below row 25 is dropped.
// A pending break marks the console broken and writes nothing, now or later.
//
// Inline for the common case, a text that ends inside the cursor's row on a row already
// in the current colours throughout: a plain copy.
inline void write_text(console& con, std::string_view text) {
    if (con.broken || !writes_plainly(con, con.row, con.column, text) || break_requested()) {
        write_text_anywhere(con, text);
        return;
    }
    std::memcpy(con.codes.data() + cell_index(con.row, con.column), text.data(), text.size());
    con.column += static_cast<int>(text.size());
}

// Copies Size bytes in pieces of at most 16, each a single move: as one copy, a long
// text can be made a string instruction, which is slower for texts this short.
template <std::size_t Size>
[[gnu::always_inline]] inline void copy_in_pieces(unsigned char* to, const char* from) {
    if constexpr (Size > 16) {
        std::memcpy(to, from, 16);
        copy_in_pieces<Size - 16>(to + 16, from + 16);
    } else {
        std::memcpy(to, from, Size);
    }
}

// One text of write_placed, once the checks are made: its whole run.
template <std::size_t Width>
[[gnu::always_inline]] inline void copy_placed(console& con, const placed_text<Width>& t) {
    copy_in_pieces<Width>(con.codes.data() + cell_index(t.row, t.column), t.run);
}

// Writes each text at its place, just as move_cursor and write_text one after the other
// would, and leaves the cursor behind the last one. When every run ends inside a row in
// the current colours, the checks are made once for all of them and each run is copied
// whole (the cells beyond a text keep what they show, and their colours are the current
// ones already): a few moves, with every size known when compiling.
template <std::size_t... Width>
[[gnu::always_inline]] inline void write_placed(console& con, const placed_text<Width>&... texts) {
    const bool inside_rows = (ends_inside_row(texts.row, texts.column, Width) && ...);
    const std::uint32_t rows =
        ((texts.row >= 1 && texts.row <= screen_rows ? 1u << (texts.row - 1) : 0u) | ...);
    if (con.broken || !inside_rows || (con.plain_rows & rows) != rows || break_requested())
        [[unlikely]] {
        ((move_cursor(con, texts.row, texts.column), write_text(con, texts.text())), ...);
        return;
    }
    (copy_placed(con, texts), ...);
    int row = 0;
    int column = 0;
    ((row = texts.row, column = texts.column + static_cast<int>(texts.size)), ...);
    con.row = row;
    con.column = column;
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
