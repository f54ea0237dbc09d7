#include "app/console.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/progress.h"
#include "userlog/decode.h"

namespace veltrona {
namespace {

std::string row_text(const console& con, int row) { return std::string(row_codes(con, row)); }

std::string trimmed(const console& con, int row) {
    std::string text = row_text(con, row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

struct ConsoleModel : ::testing::Test {
    console con;
    void SetUp() override { clear_screen(con); }
};

TEST_F(ConsoleModel, ClearFillsWithSpacesInTheCurrentColoursAndHomesTheCursor) {
    set_colours(con, bright_white, red);
    move_cursor(con, 9, 9);
    clear_screen(con);
    EXPECT_EQ(con.row, 1);
    EXPECT_EQ(con.column, 1);
    EXPECT_EQ(cell_at(con, 25, 80), (cell{' ', bright_white, red}));
}

TEST_F(ConsoleModel, WriteKeepsEveryByteAndWrapsAfterColumn80) {
    move_cursor(con, 3, 78);
    set_colours(con, black, cyan);
    write_text(con, std::string("ab\x1B\n\0", 5));
    EXPECT_EQ(cell_at(con, 3, 78), (cell{'a', black, cyan}));
    EXPECT_EQ(cell_at(con, 3, 80), (cell{0x1B, black, cyan}));
    EXPECT_EQ(cell_at(con, 4, 1).code, '\n');
    EXPECT_EQ(cell_at(con, 4, 2).code, 0);
    EXPECT_EQ(con.row, 4);
    EXPECT_EQ(con.column, 3);
    EXPECT_EQ(cell_at(con, 4, 3), (cell{' ', light_grey, black}));
}

TEST_F(ConsoleModel, EndLineMovesWithoutChangingCells) {
    write_text(con, "hello");
    move_cursor(con, 1, 3);
    end_line(con);
    EXPECT_EQ(trimmed(con, 1), "hello");
    EXPECT_EQ(con.row, 2);
    EXPECT_EQ(con.column, 1);
}

TEST_F(ConsoleModel, TextBelowTheLastRowIsDropped) {
    move_cursor(con, 25, 79);
    write_text(con, "xyz");
    EXPECT_EQ(cell_at(con, 25, 80).code, 'y');
    EXPECT_EQ(con.row, 26);
    write_text(con, "more");  // nowhere to go, and nothing breaks
}

name_text_bytes name_of(const std::string& name) {
    name_text_bytes text;
    text.padded.fill(' ');
    name.copy(text.padded.data(), name_field_size);
    return text;
}

TEST_F(ConsoleModel, RecordBlockIsRedrawnInPlaceWithoutTraces) {
    const std::array<unsigned char, 4> first = {0x81, 0, 0xFF, 1};
    show_record_labels(con);
    show_record_block(con, start_count(12, 15), name_of(std::string(50, 'L')), 255, first);
    EXPECT_EQ(trimmed(con, 5), "  Record: 12");
    EXPECT_EQ(trimmed(con, 6), "  Name: " + std::string(50, 'L'));
    EXPECT_EQ(trimmed(con, 7), "  Priv:  255");
    EXPECT_EQ(trimmed(con, 8), "  A1: X......X");
    EXPECT_EQ(trimmed(con, 11), "  A4: .......X");
    EXPECT_EQ(con.row, 12);
    EXPECT_EQ(con.column, 1);

    const std::array<unsigned char, 4> second = {0, 0, 0, 0};
    show_record_block(con, start_count(13, 15), name_of("AL"), 5, second);
    EXPECT_EQ(trimmed(con, 6), "  Name: AL");
    EXPECT_EQ(trimmed(con, 7), "  Priv:  5");
    EXPECT_EQ(row_text(con, 7).substr(0, 15), "  Priv:  5     ");
    EXPECT_EQ(trimmed(con, 8), "  A1: ........");
    EXPECT_EQ(cell_at(con, 5, 1).code, ' ');
}

// The record block as the plain console operations write it, one text and line end
// after the other.
void write_block_plainly(console& con, std::uint64_t number, const name_text_bytes& name,
                         unsigned level, const std::array<unsigned char, 4>& flag_bytes) {
    move_cursor(con, 5, 3);
    write_text(con, "Record:");
    write_text(con, free_number(number, 15).view());
    end_line(con);
    write_text(con, "  Name: ");
    write_text(con, view(name));
    end_line(con);
    write_text(con, "  Priv: ");
    write_text(con, free_number(level, 7).view());
    write_text(con, "   ");
    end_line(con);
    const char* labels[] = {"  A1: ", "  A2: ", "  A3: ", "  A4: "};
    for (std::size_t k = 0; k < 4; ++k) {
        write_text(con, labels[k]);
        write_text(con, view(flag_mask(flag_bytes[k])));
        end_line(con);
    }
}

TEST(RecordBlock, LeavesTheScreenAsThePlainOperationsWouldRecordAfterRecord) {
    // The labels drawn once, then only values; the plain way draws everything for every
    // record. Counts across every change of length (9 to 10, 99 to 100, and into the E
    // form, whose shorter texts leave digits of the longer ones standing), levels long
    // then short, names of every length; in the scan's colours and in others (where no
    // row is in one colour pair).
    struct shown {
        std::string name;
        unsigned level;
        unsigned char flag;
    };
    const shown records[] = {
        {std::string(50, 'N'), 255, 0xFF}, {"", 5, 0},     {"AL", 100, 0x81},   {"B\x1B[2J", 0, 1},
        {std::string(49, 'x'), 254, 0x80}, {" ", 7, 0x7F}, {"CO-SYSOP", 77, 0},
    };
    for (const std::uint64_t first : {std::uint64_t{1}, std::uint64_t{999999999999990}})
        for (const unsigned char background : {black, cyan}) {
            console fast;
            console plain;
            for (console* con : {&fast, &plain}) {
                clear_screen(*con);
                set_colours(*con, light_grey, background);
            }
            show_record_labels(fast);
            counted_number number = start_count(first, 15);
            for (int step = 0; step < 1100; ++step, count_up(number)) {
                const shown& r = records[static_cast<std::size_t>(step) % std::size(records)];
                const std::array<unsigned char, 4> flag_bytes = {
                    r.flag, 0, static_cast<unsigned char>(r.flag ^ 0x55), 1};
                show_record_block(fast, number, name_of(r.name), r.level, flag_bytes);
                write_block_plainly(plain, number.value, name_of(r.name), r.level, flag_bytes);
                for (int row = 1; row <= screen_rows; ++row)
                    for (int column = 1; column <= screen_columns; ++column)
                        ASSERT_EQ(cell_at(fast, row, column), cell_at(plain, row, column))
                            << "record " << number.value << ", row " << row << ", column "
                            << column;
                ASSERT_EQ(fast.row, plain.row);
                ASSERT_EQ(fast.column, plain.column);
            }
        }
}

// The console written the plain way, cell by cell, to check the real one against: it
// skips painting colours a row already has and copies short texts inline.
struct reference_screen {
    std::array<cell, screen_cells> cells{};
    unsigned char foreground = light_grey, background = black;
    int row = 1, column = 1;

    void write(std::string_view text) {
        for (char c : text) {
            if (row > screen_rows) return;
            cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)] = {
                static_cast<unsigned char>(c), foreground, background};
            if (++column > screen_columns) {
                column = 1;
                ++row;
            }
        }
    }
};

TEST(ConsoleCells, EveryCellMatchesAPlainModelWhateverTheColoursDid) {
    for (bool cleared_first : {false, true}) {
        console con;  // the planes start zero, not light grey on black
        reference_screen ref;
        for (cell& c : ref.cells) c = {0, 0, 0};
        if (cleared_first) {
            clear_screen(con);
            for (cell& c : ref.cells) c = cell{};
        }
        std::uint32_t seed = 12345;
        auto next = [&seed](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        constexpr unsigned char colours[] = {black, cyan, red, light_grey, bright_white};
        const std::string text(200, 'x');
        for (int step = 0; step < 5000; ++step) {
            switch (next(7)) {
                case 0: {
                    const unsigned char f = colours[next(5)], b = colours[next(3)];
                    set_colours(con, f, b);
                    ref.foreground = f;
                    ref.background = b;
                    break;
                }
                case 1: {
                    const int r = 1 + static_cast<int>(next(25)),
                              c = 1 + static_cast<int>(next(80));
                    move_cursor(con, r, c);
                    ref.row = r;
                    ref.column = c;
                    break;
                }
                case 2:
                    end_line(con);
                    ref.column = 1;
                    ++ref.row;
                    break;
                case 3: {
                    // Two placed texts, inside a row or running over its end.
                    const int r1 = 1 + static_cast<int>(next(25)),
                              c1 = 1 + static_cast<int>(next(80));
                    const int r2 = 1 + static_cast<int>(next(25)),
                              c2 = 1 + static_cast<int>(next(80));
                    write_placed(con, placed(r1, c1, "abc"), placed(r2, c2, "defghijklmnop"));
                    ref.row = r1;
                    ref.column = c1;
                    ref.write("abc");
                    ref.row = r2;
                    ref.column = c2;
                    ref.write("defghijklmnop");
                    break;
                }
                default: {
                    // Mostly short texts inside a row; now and then a whole row or a wrap.
                    const std::size_t size = next(4) == 0 ? next(170) : next(12);
                    write_text(con, std::string_view(text).substr(0, size));
                    ref.write(std::string_view(text).substr(0, size));
                    break;
                }
            }
            ASSERT_EQ(con.row, ref.row);
            ASSERT_EQ(con.column, ref.column);
            // After every step: a later write could paint over a wrong colour.
            for (int r = 1; r <= screen_rows; ++r)
                for (int c = 1; c <= screen_columns; ++c)
                    ASSERT_EQ(cell_at(con, r, c),
                              ref.cells[static_cast<std::size_t>((r - 1) * screen_columns + c - 1)])
                        << "step " << step << ", row " << r << ", column " << c
                        << (cleared_first ? ", cleared first" : "");
        }
    }
}

}  // namespace
}  // namespace veltrona
