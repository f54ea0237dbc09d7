/*
 * Keeps the screen as a grid of cells in memory, written at a cursor in the current colours. The
 * cursor may leave the grid; the bounds are checked when cells are written or read, not when it
 * moves.
 */
#include "console/console.h"

namespace veltrona {

void clear_screen(console& con) {
    con.cells.fill({' ', con.foreground, con.background});
    con.row = 1;
    con.column = 1;
}

void set_colours(console& con, unsigned char foreground, unsigned char background) {
    con.foreground = foreground;
    con.background = background;
}

void move_cursor(console& con, int row, int column) {
    con.row = row;
    con.column = column;
}

void write_text(console& con, std::string_view text) {
    for (const char c : text) {
        // Checked for each character, because a write at row 25, column 80 moves the cursor to row
        // 26 and the rest must be dropped; nothing scrolls.
        if (con.row < 1 || con.row > screen_rows || con.column < 1 || con.column > screen_columns)
            return;
        const std::size_t at = static_cast<std::size_t>(con.row - 1) * screen_columns +
                               static_cast<std::size_t>(con.column - 1);
        con.cells[at] = {static_cast<unsigned char>(c), con.foreground, con.background};
        if (++con.column > screen_columns) {
            con.column = 1;
            ++con.row;
        }
    }
}

void end_line(console& con) {
    con.column = 1;
    ++con.row;
}

const cell& cell_at(const console& con, int row, int column) {
    // Static, so the returned reference stays valid after the call.
    static constexpr cell outside{};
    if (row < 1 || row > screen_rows || column < 1 || column > screen_columns) return outside;
    return con.cells[static_cast<std::size_t>(row - 1) * screen_columns +
                     static_cast<std::size_t>(column - 1)];
}

std::string row_text(const console& con, int row) {
    std::string codes;
    for (int column = 1; column <= screen_columns; ++column)
        codes += static_cast<char>(cell_at(con, row, column).code);
    return codes;
}

}  // namespace veltrona
