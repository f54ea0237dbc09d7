#include "app/progress.h"

#include "format/number.h"

namespace veltrona {

void announce_scan(console& con) {
    write_text(con, "Preocessing...");
    end_line(con);
}

bool poll_for_escape(console_io& io) {
    refresh_terminal(io.view, io.screen, io.keys);
    const key k = poll_keyboard(io.keys);
    return k.kind == key_kind::character && k.code == escape_code;
}

namespace {

// The widest record number: 15 significant digits in E form, " d.ddddddddddddddE+pp ".
inline constexpr std::size_t number_run = 22;

// Rows 7 to 11 each show one byte of the record: every run they can have is made when
// compiling, as wide as the widest ("  Priv:  255    "), so such a row is one copy. A
// shorter text is followed by spaces, which is what the screen shows there: the level's
// three trailing spaces cover any longer level, and no mask row is ever longer.
inline constexpr std::size_t byte_row_width = 16;
struct byte_row {
    std::array<char, byte_row_width> run{};
    std::size_t size = 0;  // of the text written: label, value and, for a level, three spaces
};
using byte_rows = std::array<byte_row, 256>;

constexpr byte_row make_row(std::string_view label, std::string_view value, std::string_view tail) {
    byte_row row;
    row.run.fill(' ');
    for (const std::string_view part : {label, value, tail})
        for (const char c : part) row.run[row.size++] = c;
    return row;
}

inline constexpr byte_rows level_rows = [] {
    byte_rows rows{};
    for (unsigned level = 0; level < rows.size(); ++level)
        rows[level] = make_row("  Priv: ", free_number(level, 7).view(), "   ");
    return rows;
}();

inline constexpr std::array<byte_rows, flag_byte_count> mask_rows = [] {
    constexpr std::array<std::string_view, flag_byte_count> labels = {
        "  A1: ", "  A2: ", "  A3: ", "  A4: "};
    std::array<byte_rows, flag_byte_count> rows{};
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            rows[k][byte] = make_row(labels[k], {all_flag_masks[byte].data(), 8}, "");
    return rows;
}();

placed_text<byte_row_width> placed_row(int row, const byte_row& shown) {
    return {row, 1, shown.run.data(), shown.size};
}

}  // namespace

// Each piece of the block is a run of fixed width at its fixed place. What a run has
// beyond its text is what the screen shows there anyway: the name text has a fixed
// width, the rows of one byte are padded as above, and the record number's text keeps
// behind it what longer ones left (only the E form, from 10^15 records on, is ever
// shorter than the text before it).
void show_record_block(console& con, const counted_number& record_number,
                       const name_text_bytes& name, unsigned level,
                       const std::array<unsigned char, flag_byte_count>& flag_bytes) {
    static_assert(number_run <= sizeof record_number.text.bytes);
    const short_text& number = record_number.text;
    write_placed(
        con,  //
        placed(5, 3, "Record:"), placed_text<number_run>{5, 10, number.bytes.data(), number.size},
        placed(6, 1, "  Name: "), placed(6, 9, name),  //
        placed_row(7, level_rows[level & 255]), placed_row(8, mask_rows[0][flag_bytes[0]]),
        placed_row(9, mask_rows[1][flag_bytes[1]]), placed_row(10, mask_rows[2][flag_bytes[2]]),
        placed_row(11, mask_rows[3][flag_bytes[3]]));
    move_cursor(con, 12, 1);  // where the line end after the A4 row leaves it
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
