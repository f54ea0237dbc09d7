/*
 * Writes the program's progress and its messages into the console model, advancing the model's
 * cursor and never touching a terminal itself. The line-based functions continue from wherever the
 * cursor stands, so their order of calls matters, while the record block sets its own position
 * first.
 */
#include "app/progress.h"

#include <string_view>

#include "format/number.h"
#include "userlog/decode.h"

namespace veltrona {

void show_count(console& con, std::uint64_t record_count) {
    const short_text grouped = grouped_count(record_count);
    std::string_view count = grouped.view();
    // Drops the padding in front of the grouped number so it follows the text already on the line;
    // the count must hold at least one non-space character.
    count.remove_prefix(count.find_first_not_of(' '));
    write_text(con, count);
    write_text(con, " users found.");
    end_line(con);
}

void show_bad_length(console& con) {
    write_text(con, "?");
    end_line(con);
    end_line(con);
    write_text(con, "ERROR: Invalid file record length.");
    end_line(con);
    write_text(con, "This program only works with a QELM 2.x format USERLOG.BBS file.");
    end_line(con);
}

void announce_scan(console& con) {
    write_text(con, "Preocessing...");
    end_line(con);
}

void show_record_block(console& con, std::uint64_t record_number, const user_record& record) {
    // Only this line starts at column 3; after each end_line the cursor is at column 1, so the
    // other labels carry two leading spaces to align with it.
    move_cursor(con, 5, 3);
    write_text(con, "Record:");
    write_text(con, free_number(record_number, 15).view());
    end_line(con);
    write_text(con, "  Name: ");
    write_text(con, view(name_text(name_field(record))));
    end_line(con);
    write_text(con, "  Priv: ");
    write_text(con, free_number(privilege_level(record), 7).view());
    write_text(con, "   ");  // covers the digits of a longer level before it
    end_line(con);
    constexpr std::string_view labels[flag_byte_count] = {"  A1: ", "  A2: ", "  A3: ", "  A4: "};
    for (int k = 0; k < flag_byte_count; ++k) {
        write_text(con, labels[k]);
        write_text(con, view(flag_mask(flag_byte(record, k))));
        end_line(con);
    }
}

void show_abort(console& con) {
    end_line(con);
    write_text(con, "Abort");
    end_line(con);
}

}  // namespace veltrona
