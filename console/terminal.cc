#include "console/terminal.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "console/glyphs.h"

namespace veltrona {

namespace {

// The ANSI colour number of each PC palette index: the two orders differ in blue/red
// and cyan/brown.
constexpr std::array<int, 8> ansi_order = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int value) {
    std::array<char, 12> digits{};
    auto* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void append_cursor_position(std::string& out, int row, int column) {
    out += "\x1B[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
}

}  // namespace

int foreground_sgr(unsigned char index) {
    return ((index & 8) != 0 ? 90 : 30) + ansi_order[index & 7];
}

int background_sgr(unsigned char index) {
    return ((index & 8) != 0 ? 100 : 40) + ansi_order[index & 7];
}

int first_shown_row(const console& model, view_size size) {
    const int rows = std::clamp(size.rows, 1, screen_rows);
    return std::max(1, std::clamp(model.row, 1, screen_rows) - rows + 1);
}

bool compose_frame(std::string& frame, const console& model, const console& shown, bool full,
                   view_size size, terminal_encoding encoding) {
    const std::size_t start = frame.size();
    const int rows = std::clamp(size.rows, 1, screen_rows);
    const int columns = std::clamp(size.columns, 1, screen_columns);
    const int first = first_shown_row(model, size);
    // Rows that moved on the terminal are all drawn again.
    if (first != first_shown_row(shown, size)) full = true;
    // The cursor is hidden while it jumps about and shown again at the end.
    frame += "\x1B[?25l";
    // A full frame writes every cell rather than clearing the screen, which some
    // terminals keep in their scrollback. Only a terminal larger than the screen has
    // cells beyond it to erase, in its own colours; they are erased before the cells are
    // written, so that a size gone stale (a terminal narrowed meanwhile) erases nothing
    // that the frame does not write again.
    if (full && (size.columns > screen_columns || size.rows > screen_rows)) {
        frame += "\x1B[0m";
        if (size.columns > screen_columns) {
            for (int row = 1; row <= rows; ++row) {
                append_cursor_position(frame, row, 1);
                frame += "\x1B[K";
            }
        }
        if (size.rows > screen_rows) {
            append_cursor_position(frame, screen_rows + 1, 1);
            frame += "\x1B[J";
        }
    }
    bool drew = full;
    int at_row = 0;  // where the terminal's cursor is; 0: not known
    int at_column = 0;
    int foreground = -1;  // the colours in force; -1: not known
    int background = -1;
    for (int row = 1; row <= rows; ++row) {
        const int model_row = first + row - 1;
        for (int column = 1; column <= columns; ++column) {
            const std::size_t i =
                static_cast<std::size_t>((model_row - 1) * screen_columns + column - 1);
            const cell& c = model.cells[i];
            if (!full && c == shown.cells[i]) continue;
            if (row != at_row || column != at_column) append_cursor_position(frame, row, column);
            const int fg = foreground_sgr(c.foreground);
            const int bg = background_sgr(c.background);
            if (fg != foreground || bg != background) {
                frame += "\x1B[";
                append_number(frame, fg);
                frame += ';';
                append_number(frame, bg);
                frame += 'm';
                foreground = fg;
                background = bg;
            }
            frame += terminal_glyph(c.code, encoding);
            drew = true;
            at_row = row;
            at_column = column + 1;
            // After the last column terminals differ on where the cursor stands.
            if (column == size.columns) at_row = 0;
        }
    }
    if (!drew && model.row == shown.row && model.column == shown.column) {
        frame.resize(start);
        return false;
    }
    append_cursor_position(frame,
                           std::clamp(std::clamp(model.row, 1, screen_rows) - first + 1, 1, rows),
                           std::clamp(model.column, 1, columns));
    frame += "\x1B[0m\x1B[?25h";
    return true;
}

}  // namespace veltrona
