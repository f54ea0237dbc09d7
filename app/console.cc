/*
 * Changes the console model and reads cells back from it. The writers keep row_colours and
 * plain_rows in step with the three planes, because write_text and write_placed leave the colour
 * planes alone on the strength of them. Once broken is set, no writer here changes anything more.
 */
#include "app/console.h"

#include <algorithm>
#include <cstring>

#include "app/signals.h"

namespace veltrona {

void clear_screen(console& con) {
    if (con.broken) return;
    con.codes.fill(' ');
    con.foregrounds.fill(con.foreground);
    con.backgrounds.fill(con.background);
    con.row_colours.fill({true, con.foreground, con.background});
    // The low 25 bits, one for each row: a cleared screen is in the current colours throughout.
    con.plain_rows = (1u << screen_rows) - 1;
    con.row = 1;
    con.column = 1;
}

void set_colours(console& con, unsigned char foreground, unsigned char background) {
    if (con.broken) return;
    con.foreground = foreground;
    con.background = background;
    // Each bit depends on the current pair, so the mask is rebuilt from row_colours; a stale bit
    // would let write_text leave old colours under new characters.
    con.plain_rows = 0;
    for (std::size_t r = 0; r < con.row_colours.size(); ++r) {
        const row_colouring& colours = con.row_colours[r];
        if (colours.uniform && colours.foreground == foreground && colours.background == background)
            con.plain_rows |= 1u << r;
    }
}

void write_text_anywhere(console& con, std::string_view text) {
    if (con.broken || break_requested()) {
        con.broken = true;
        return;
    }
    while (!text.empty() && con.row <= screen_rows) {
        // At column 1 the room is 80, at column 80 it is 1, so a run never crosses into the next
        // row.
        const std::size_t room =
            static_cast<std::size_t>(screen_columns) + 1 - static_cast<std::size_t>(con.column);
        const std::size_t run = std::min(room, text.size());
        const std::size_t at = cell_index(con.row, con.column);
        std::memcpy(con.codes.data() + at, text.data(), run);
        row_colouring& colours = con.row_colours[static_cast<std::size_t>(con.row - 1)];
        if (!colours.uniform || colours.foreground != con.foreground ||
            colours.background != con.background) {
            std::memset(con.foregrounds.data() + at, con.foreground, run);
            std::memset(con.backgrounds.data() + at, con.background, run);
            // A run in another pair makes the row uniform only when it covers all 80 cells; a
            // shorter one leaves it mixed.
            colours = {run == screen_columns, con.foreground, con.background};
            const std::uint32_t bit = 1u << (con.row - 1);
            con.plain_rows = colours.uniform ? con.plain_rows | bit : con.plain_rows & ~bit;
        }
        text.remove_prefix(run);
        con.column += static_cast<int>(run);
        // Five characters at column 76 lead to column 81, which becomes column 1 of the next row;
        // past row 25 the loop stops.
        if (con.column > screen_columns) {
            con.column = 1;
            ++con.row;
        }
    }
}

cell cell_at(const console& con, int row, int column) {
    const std::size_t at = cell_index(row, column);
    return {con.codes[at], con.foregrounds[at], con.backgrounds[at]};
}

std::string_view row_codes(const console& con, int row) {
    // The view points into the console's own plane, so later writes show through it.
    return {reinterpret_cast<const char*>(con.codes.data()) + cell_index(row, 1),
            static_cast<std::size_t>(screen_columns)};
}

}  // namespace veltrona
