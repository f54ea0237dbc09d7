#include "app/progress.h"

#include <cstring>

#include "format/number.h"

namespace veltrona {

void announce_scan(console& con) {
    write_text(con, "Preocessing...");
    end_line(con);
}

bool poll_for_escape(console_io& io) {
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

void write_row(console& con, std::string_view label, std::string_view value,
               std::string_view tail = {}) {
    block_row row;
    row.append(label);
    row.append(value);
    row.append(tail);
    write_text(con, {row.cells.data(), row.size});
    end_line(con);
}

}  // namespace

void show_record_block(console& con, std::uint64_t record_number, std::string_view name,
                       unsigned level, const std::array<flag_mask_text, 4>& masks) {
    move_cursor(con, 5, 3);
    write_row(con, "Record:", free_number(record_number, 15).view());
    write_row(con, "  Name: ", name);
    // The three spaces cover the digits of a longer level shown for the record before.
    write_row(con, "  Priv: ", free_number(level, 7).view(), "   ");
    constexpr std::array<std::string_view, 4> labels = {"  A1: ", "  A2: ", "  A3: ", "  A4: "};
    for (std::size_t k = 0; k < labels.size(); ++k) write_row(con, labels[k], view(masks[k]));
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
