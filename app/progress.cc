#include "app/progress.h"

#include <cstring>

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

// The level with its spaces and the three spaces behind it, in a run as wide as for
// " 255 ": made for every level when compiling, so a level is shown by one copy.
inline constexpr std::size_t level_run = 8;
struct level_text {
    std::array<char, level_run> run;
    std::size_t size;
};
inline constexpr std::array<level_text, 256> level_texts = [] {
    std::array<level_text, 256> texts{};
    for (unsigned level = 0; level < texts.size(); ++level) {
        const short_text text = free_number(level, 7);  // spaces after the text
        for (std::size_t i = 0; i < level_run; ++i) texts[level].run[i] = text.bytes[i];
        texts[level].size = text.size + 3;
    }
    return texts;
}();

}  // namespace

// Each piece of the block is a run of fixed width at its fixed place. What a run has
// beyond its value is what the screen shows there anyway: the name text and the masks
// have fixed widths, the level's three trailing spaces cover any longer level before
// it, and the record number's text keeps behind it what longer ones left (only the E
// form, from 10^15 records on, is ever shorter than the text before it).
void show_record_block(console& con, const counted_number& record_number,
                       const name_text_bytes& name, unsigned level,
                       const std::array<flag_mask_text, 4>& masks) {
    static_assert(number_run <= sizeof record_number.text.bytes);
    const short_text& number = record_number.text;
    const level_text& level_shown = level_texts[level & 255];
    write_placed(con,  //
                 placed(5, 3, "Record:"),
                 placed_text<number_run>{5, 10, number.bytes.data(), number.size},
                 placed(6, 1, "  Name: "), placed(6, 9, name),  //
                 placed(7, 1, "  Priv: "),
                 placed_text<level_run>{7, 9, level_shown.run.data(), level_shown.size},
                 placed(8, 1, "  A1: "), placed(8, 7, masks[0]),  //
                 placed(9, 1, "  A2: "), placed(9, 7, masks[1]), placed(10, 1, "  A3: "),
                 placed(10, 7, masks[2]), placed(11, 1, "  A4: "), placed(11, 7, masks[3]));
    move_cursor(con, 12, 1);  // where the line end after the A4 row leaves it
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
