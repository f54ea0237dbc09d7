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

// The level's text on row 7, " n " and the three spaces after it, as a run of the widest
// (" 255 " and three): a shorter text is followed by spaces, which is what the screen
// shows there.
inline constexpr std::size_t level_run = 8;
struct level_text {
    std::array<char, level_run> run{};
    std::size_t size = 0;
};

inline constexpr std::array<level_text, 256> level_texts = [] {
    std::array<level_text, 256> texts{};
    for (unsigned level = 0; level < texts.size(); ++level) {
        level_text& text = texts[level];
        text.run.fill(' ');
        const short_text number = free_number(level, 7);
        for (const char c : number.view()) text.run[text.size++] = c;
        text.size += 3;
    }
    return texts;
}();

}  // namespace

void show_record_labels(console& con) {
    write_placed(con, placed(5, 3, "Record:"), placed(6, 1, "  Name: "), placed(7, 1, "  Priv: "),
                 placed(8, 1, "  A1: "), placed(9, 1, "  A2: "), placed(10, 1, "  A3: "),
                 placed(11, 1, "  A4: "));
    move_cursor(con, 12, 1);
}

// Each value is a run of fixed width at its fixed place. What a run has beyond its text
// is what the screen shows there anyway: the name text has a fixed width, the level's is
// padded as above, and the record number's text keeps behind it what longer ones left
// (only the E form, from 10^15 records on, is ever shorter than the text before it).
// Every table read here is small, so that it stays in the cache while the records
// stream through it.
void show_record_block(console& con, const counted_number& record_number,
                       const name_text_bytes& name, unsigned level,
                       const std::array<unsigned char, flag_byte_count>& flag_bytes) {
    static_assert(number_run <= sizeof record_number.text.bytes);
    const short_text& number = record_number.text;
    const level_text& level_shown = level_texts[level & 255];
    write_placed(
        con, placed_text<number_run>{5, 10, number.bytes.data(), number.size},
        placed_text<name_field_size>{6, 9, name.data()},
        placed_text<level_run>{7, 9, level_shown.run.data(), level_shown.size},
        placed(8, 7, all_flag_masks[flag_bytes[0]]), placed(9, 7, all_flag_masks[flag_bytes[1]]),
        placed(10, 7, all_flag_masks[flag_bytes[2]]), placed(11, 7, all_flag_masks[flag_bytes[3]]));
    move_cursor(con, 12, 1);  // where the line end after the A4 row leaves it
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
