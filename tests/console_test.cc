/*
 * Checks the in-memory screen model, with no terminal involved: rows and columns count from 1, on
 * 25 rows of 80. Each test gets a fresh console, cleared first, then moves the cursor, writes, and
 * reads back cells, colours and cursor. The last test draws a whole user record through the same
 * model.
 */
#include "console/console.h"

#include <string>

#include <gtest/gtest.h>

#include "app/progress.h"
#include "fixtures.h"

namespace veltrona {
namespace {

std::string trimmed(const console& con, int row) {
    std::string text = row_text(con, row);
    // On a row of spaces only, find_last_not_of gives npos; adding 1 wraps to 0, so the whole text
    // is erased.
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
    // The explicit length keeps the final NUL in the string. From column 78, the escape byte lands
    // in column 80 and the line feed, stored like any other byte, in column 1 of row 4.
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
    // x and y fill columns 79 and 80, the cursor wraps to row 26, and z is dropped.
    write_text(con, "xyz");
    EXPECT_EQ(cell_at(con, 25, 80).code, 'y');
    EXPECT_EQ(con.row, 26);
    write_text(con, "more");  // nowhere to go, and nothing breaks
}

TEST_F(ConsoleModel, TextWithTheCursorOffTheScreenChangesNothing) {
    // Just past the last cell lies the rest of the model: the colours first.
    const int off_screen[][2] = {{25, 81}, {1, 81}, {26, 1}, {0, 1}, {1, 0}, {-1, -1}};
    for (const auto& [row, column] : off_screen) {
        // Copied before the move, so the cursor is left out of the comparisons below.
        const console before = con;
        move_cursor(con, row, column);
        write_text(con, "\x01\x02");
        EXPECT_EQ(con.cells, before.cells) << row << "," << column;
        EXPECT_EQ(con.foreground, before.foreground) << row << "," << column;
        EXPECT_EQ(con.background, before.background) << row << "," << column;
        EXPECT_EQ(cell_at(con, row, column), cell{}) << row << "," << column;
    }
}

TEST_F(ConsoleModel, RecordBlockIsRedrawnInPlaceWithoutTraces) {
    // Flags show the highest bit first: 0x81 gives X......X and 1 gives .......X.
    show_record_block(
        con, 12,
        testing::make_record(
            {.name = std::string(50, 'L'), .level = 255, .a1 = 0x81, .a3 = 0xFF, .a4 = 1}));
    EXPECT_EQ(trimmed(con, 5), "  Record: 12");
    EXPECT_EQ(trimmed(con, 6), std::string("  Name: ").append(50, 'L'));
    EXPECT_EQ(trimmed(con, 7), "  Priv:  255");
    EXPECT_EQ(trimmed(con, 8), "  A1: X......X");
    EXPECT_EQ(trimmed(con, 10), "  A3: XXXXXXXX");
    EXPECT_EQ(trimmed(con, 11), "  A4: .......X");
    EXPECT_EQ(con.row, 12);
    EXPECT_EQ(con.column, 1);

    // Shorter values than before: the 48 leftover L's and the last two digits of 255 must be
    // blanked.
    show_record_block(con, 13, testing::make_record({.name = "AL", .level = 5}));
    EXPECT_EQ(trimmed(con, 5), "  Record: 13");
    EXPECT_EQ(trimmed(con, 6), "  Name: AL");
    EXPECT_EQ(row_text(con, 7).substr(0, 15), "  Priv:  5     ");
    EXPECT_EQ(trimmed(con, 7), "  Priv:  5");
    EXPECT_EQ(trimmed(con, 8), "  A1: ........");
    EXPECT_EQ(cell_at(con, 5, 1).code, ' ');
    EXPECT_EQ(trimmed(con, 12), "");
}

}  // namespace
}  // namespace veltrona
