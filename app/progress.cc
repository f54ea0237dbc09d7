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

void show_record_block(console& con, std::uint64_t record_number, std::string_view name,
                       unsigned level, const std::array<flag_mask_text, 4>& masks) {
    move_cursor(con, 5, 3);
    write_text(con, "Record:");
    write_text(con, free_number(record_number, 15).view());
    end_line(con);
    write_text(con, "  Name: ");
    write_text(con, name);
    end_line(con);
    write_text(con, "  Priv: ");
    write_text(con, free_number(level, 7).view());
    // Covers the digits of a longer level shown for the record before.
    write_text(con, "   ");
    end_line(con);
    constexpr std::array<std::string_view, 4> labels = {"  A1: ", "  A2: ", "  A3: ", "  A4: "};
    for (std::size_t k = 0; k < labels.size(); ++k) {
        write_text(con, labels[k]);
        write_text(con, view(masks[k]));
        end_line(con);
    }
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
