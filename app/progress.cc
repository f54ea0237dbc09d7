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

// One row of the record block, put together before it is written, so that the row is
// one run of cells in the model.
struct block_row {
    std::array<char, screen_columns> cells;  // only the first `size` count
    std::size_t size = 0;

    void append(std::string_view text) {
        std::memcpy(cells.data() + size, text.data(), text.size());
        size += text.size();
    }
};

block_row row_of(std::string_view label, std::string_view value, std::string_view tail = "") {
    block_row row;
    row.append(label);
    row.append(value);
    row.append(tail);
    return row;
}

}  // namespace

void show_record_block(console& con, std::uint64_t record_number, std::string_view name,
                       unsigned level, const std::array<flag_mask_text, 4>& masks) {
    // All rows are put together before any is written: by then the bytes have left the
    // processor's store queue, and the copies into the model do not wait for them.
    const short_text number = free_number(record_number, 15);
    const short_text level_text = free_number(level, 7);
    const std::array<block_row, 7> rows = {
        row_of("Record:", number.view()),
        row_of("  Name: ", name),
        // The three spaces cover the digits of a longer level shown for the record before.
        row_of("  Priv: ", level_text.view(), "   "),
        row_of("  A1: ", view(masks[0])),
        row_of("  A2: ", view(masks[1])),
        row_of("  A3: ", view(masks[2])),
        row_of("  A4: ", view(masks[3])),
    };
    move_cursor(con, 5, 3);
    for (const block_row& row : rows) {
        write_text(con, {row.cells.data(), row.size});
        end_line(con);
    }
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
