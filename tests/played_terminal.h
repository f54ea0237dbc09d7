// A terminal for tests that understands exactly what a frame may contain, and records
// anything else as a fault.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace veltrona::testing {

// A terminal that understands exactly what a frame may contain: CUP, SGR colours, ED 0
// and 2, EL 0, cursor hiding and glyphs (UTF-8, or one byte each when `eight_bit`).
// Anything else, a C0 or C1 control byte included, is recorded as a fault.
struct played_terminal {
    int rows, columns;
    // One string for each cell, row after row, because a UTF-8 glyph may take several bytes. The
    // colours use the same index, so both vectors keep the size rows * columns.
    std::vector<std::string> glyphs;
    std::vector<std::array<int, 2>> colours;  // SGR foreground, background; 0 for default
    // Counted from 1, as in the cursor sequences. The position can lie outside the screen after a
    // CUP, so it must be checked before it is used as an index.
    int row = 1, column = 1;
    int foreground = 0, background = 0;
    bool cursor_visible = true;
    // To be set before play: it decides both how many bytes a glyph takes and whether 0x80 to 0x9F
    // count as control bytes.
    bool eight_bit = false;
    std::vector<std::string> faults;

    played_terminal(int r, int c)
        : rows(r),
          columns(c),
          glyphs(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), " "),
          colours(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), {0, 0}) {}

    // The glyphs of row `r`, trailing spaces removed.
    std::string row_text(int r) const {
        std::string text;
        for (int c = 1; c <= columns; ++c) text += glyphs[at(r, c)];
        // In a row of spaces nothing is found, and npos + 1 wraps to 0, so the whole text is
        // erased.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // Turns a position counted from 1 into an index counted from 0: with 80 columns, row 2 column
    // 3 is cell 82. It checks no range; that is left to the callers.
    std::size_t at(int r, int c) const {
        return static_cast<std::size_t>((r - 1) * columns + c - 1);
    }

    // Cells `from` up to `to` become spaces in the colours in force.
    void erase(std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            glyphs[k].assign(1, ' ');
            colours[k] = {foreground, background};
        }
    }

    void sgr(const std::vector<int>& params) {
        // The parameters act in order, so 0;31;44 first resets both colours and then sets red on
        // blue. An unknown one is recorded and the rest still apply.
        for (int p : params) {
            if (p == 0)
                foreground = background = 0;
            else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97))
                foreground = p;
            else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107))
                background = p;
            else
                faults.emplace_back("SGR " + std::to_string(p));
        }
    }

    // Cursor, colours and faults carry over from one call to the next, but a half-read sequence or
    // glyph does not. Each call therefore needs bytes that end on a whole one.
    void play(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                    faults.emplace_back("ESC not followed by [");
                    // Only the ESC is skipped; the byte after it is then judged on its own.
                    ++i;
                    continue;
                }
                std::size_t j = i + 2;
                std::string params;
                while (j < bytes.size() &&
                       ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';' || bytes[j] == '?'))
                    params += bytes[j++];
                if (j >= bytes.size()) {
                    faults.emplace_back("unfinished sequence");
                    return;
                }
                std::vector<int> numbers;
                // With no parameters, params[0] is the string's terminating null, which is valid
                // to read and gives a start of 0.
                std::size_t start = params[0] == '?' ? 1 : 0;
                if (params.size() > start) {
                    std::string part;
                    // Runs one step past the last character so that the last number is stored too.
                    // An empty part counts as 0: ";5" gives 0 and 5.
                    for (std::size_t k = start; k <= params.size(); ++k) {
                        if (k == params.size() || params[k] == ';') {
                            numbers.push_back(part.empty() ? 0 : std::stoi(part));
                            part.clear();
                        } else {
                            part += params[k];
                        }
                    }
                }
                const char final_byte = bytes[j];
                if (params == "?25" && final_byte == 'l')
                    cursor_visible = false;
                else if (params == "?25" && final_byte == 'h')
                    cursor_visible = true;
                else if (final_byte == 'm')
                    sgr(numbers.empty() ? std::vector<int>{0} : numbers);
                else if (final_byte == 'H') {
                    // A missing or zero number means 1, so "5H" goes to row 5, column 1. Large
                    // values are kept as they are, and a glyph written there becomes a fault.
                    row = !numbers.empty() && numbers[0] > 0 ? numbers[0] : 1;
                    column = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1;
                } else if (final_byte == 'J' && numbers == std::vector<int>{2}) {
                    erase(0, glyphs.size());
                } else if (final_byte == 'J' && numbers.empty() && row <= rows) {
                    // The column is held to the last one because CUP may have set it further
                    // right; the row was checked in the condition.
                    erase(at(row, std::min(column, columns)), glyphs.size());
                } else if (final_byte == 'K' && numbers.empty() && row <= rows) {
                    // The end is one past the row's last cell, since erase leaves out its upper
                    // bound.
                    erase(at(row, std::min(column, columns)), at(row, columns) + 1);
                } else {
                    std::string fault = "sequence ";
                    fault.append(params).push_back(final_byte);
                    faults.emplace_back(fault);
                }
                i = j + 1;
                continue;
            }
            if (b < 0x20 || b == 0x7F || (eight_bit && b >= 0x80 && b < 0xA0)) {
                faults.emplace_back("control byte " + std::to_string(b));
                ++i;
                continue;
            }
            // The first byte of a UTF-8 glyph tells its length: 0xC3 starts two bytes, 0xE2 three,
            // 0xF0 four.
            const std::size_t length = b < 0x80 || eight_bit ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (row > rows || column > columns)
                faults.emplace_back("glyph outside the screen");
            else {
                glyphs[at(row, column)] = std::string(bytes.substr(i, length));
                colours[at(row, column)] = {foreground, background};
            }
            // The cursor stays in the last column instead of wrapping, so a further glyph
            // overwrites the one there.
            if (column < columns) ++column;
            i += length;
        }
    }
};

}  // namespace veltrona::testing
