#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/glyphs.h"
#include "console/terminal.h"
#include "played_terminal.h"

namespace veltrona {
namespace {

using testing::played_terminal;

// Every cell of the model within the played terminal's size, as it should look.
void expect_shows(const played_terminal& t, const console& model) {
    EXPECT_TRUE(t.faults.empty()) << t.faults.front();
    for (int r = 1; r <= std::min(t.rows, screen_rows); ++r) {
        for (int c = 1; c <= std::min(t.columns, screen_columns); ++c) {
            const cell want = cell_at(model, r, c);
            ASSERT_EQ(t.glyphs[t.at(r, c)], cp437_glyph(want.code)) << r << "," << c;
            ASSERT_EQ(t.colours[t.at(r, c)][0], foreground_sgr(want.foreground)) << r << "," << c;
            ASSERT_EQ(t.colours[t.at(r, c)][1], background_sgr(want.background)) << r << "," << c;
        }
    }
    EXPECT_TRUE(t.cursor_visible);
    EXPECT_EQ(t.foreground, 0);  // attributes reset for whatever comes next
    EXPECT_EQ(t.background, 0);
}

console title_screen() {
    console con;
    clear_screen(con);
    set_colours(con, black, cyan);
    write_text(con, std::string(80, ' '));
    move_cursor(con, 1, 1);
    set_colours(con, bright_white, red);
    write_text(con, " VELTRONA " VELTRONA_VERSION " ");
    set_colours(con, light_grey, black);
    move_cursor(con, 3, 1);
    write_text(con, "Reading USERLOG.BBS: ");
    return con;
}

TEST(Palette, PcIndicesBecomeTheColoursTheyAreNamedFor) {
    const std::array<std::array<int, 3>, 16> table = {{
        {0, 30, 40},
        {1, 34, 44},
        {2, 32, 42},
        {3, 36, 46},
        {4, 31, 41},
        {5, 35, 45},
        {6, 33, 43},
        {7, 37, 47},
        {8, 90, 100},
        {9, 94, 104},
        {10, 92, 102},
        {11, 96, 106},
        {12, 91, 101},
        {13, 95, 105},
        {14, 93, 103},
        {15, 97, 107},
    }};
    for (const auto& [index, fg, bg] : table) {
        EXPECT_EQ(foreground_sgr(static_cast<unsigned char>(index)), fg) << index;
        EXPECT_EQ(background_sgr(static_cast<unsigned char>(index)), bg) << index;
    }
}

TEST(ComposeFrame, FullFrameClearsThenDrawsEveryCellInItsOwnColours) {
    const console model = title_screen();
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, model, console{}, true, {}));
    EXPECT_EQ(frame.substr(0, 17), "\x1B[?25l\x1B[0m\x1B[H\x1B[2J");
    EXPECT_EQ(frame.substr(frame.size() - 17), "\x1B[3;22H\x1B[0m\x1B[?25h");
    played_terminal t(25, 80);
    t.play("garbage everywhere");
    t.play(frame);
    expect_shows(t, model);
    EXPECT_EQ(t.row, 3);
    EXPECT_EQ(t.column, 22);
}

TEST(ComposeFrame, DiffDrawsOnlyTheChangedCells) {
    console before = title_screen();
    console after = before;
    write_text(after, "?");  // row 3, column 22
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, after, before, false, {}));
    EXPECT_EQ(frame, "\x1B[?25l\x1B[3;22H\x1B[37;40m?\x1B[3;23H\x1B[0m\x1B[?25h");
}

TEST(ComposeFrame, NothingChangedGivesNoFrameButACursorMoveDoes) {
    const console model = title_screen();
    std::string frame = "kept";
    EXPECT_FALSE(compose_frame(frame, model, model, false, {}));
    EXPECT_EQ(frame, "kept");

    console moved = model;
    move_cursor(moved, 16, 1);
    frame.clear();
    // NOLINTNEXTLINE(readability-suspicious-call-argument): the moved model, shown as it was
    ASSERT_TRUE(compose_frame(frame, moved, model, false, {}));
    EXPECT_EQ(frame, "\x1B[?25l\x1B[16;1H\x1B[0m\x1B[?25h");
}

TEST(ComposeFrame, ChangedCellsWithUnchangedOnesBetweenLandWhereTheyBelong) {
    // Within one row, and across rows: the cursor must be placed again after every cell
    // left alone, not only at a new row.
    console shown = title_screen();
    write_text(shown, "Writing VELTRONA.TXT");
    played_terminal t(25, 80);
    std::string frame;
    compose_frame(frame, shown, console{}, true, {});
    t.play(frame);
    console model = shown;
    move_cursor(model, 3, 22);
    write_text(model, "w");  // column 22 changes, 23 to 28 stay, 29 changes
    move_cursor(model, 3, 29);
    write_text(model, ":");
    move_cursor(model, 4, 5);
    write_text(model, "x");
    frame.clear();
    ASSERT_TRUE(compose_frame(frame, model, shown, false, {}));
    t.play(frame);
    expect_shows(t, model);
}

TEST(ComposeFrame, SuccessiveDiffsKeepTheTerminalEqualToTheModel) {
    console shown = title_screen();
    played_terminal t(25, 80);
    std::string frame;
    compose_frame(frame, shown, console{}, true, {});
    t.play(frame);
    // A record block in changing colours and bytes, control bytes and ESC included.
    for (int step = 0; step < 40; ++step) {
        console model = shown;
        set_colours(model, static_cast<unsigned char>(step % 16),
                    static_cast<unsigned char>(step % 8));
        move_cursor(model, 5 + step % 7, 1 + (step * 11) % 70);
        std::string text;
        for (int k = 0; k < 13; ++k) text += static_cast<char>((step * 37 + k * 19) % 256);
        write_text(model, text);
        frame.clear();
        compose_frame(frame, model, shown, false, {});
        t.play(frame);
        expect_shows(t, model);
        shown = model;
    }
}

TEST(ComposeFrame, SmallerTerminalGetsWhatFitsAndTheCursorStaysOnIt) {
    console model = title_screen();
    move_cursor(model, 25, 80);
    write_text(model, "");
    for (const view_size size : {view_size{24, 80}, view_size{10, 40}}) {
        std::string frame;
        ASSERT_TRUE(compose_frame(frame, model, console{}, true, size));
        played_terminal t(size.rows, size.columns);
        t.play(frame);
        expect_shows(t, model);
        EXPECT_EQ(t.row, size.rows);
        EXPECT_EQ(t.column, size.columns);
    }
}

TEST(ComposeFrame, EveryByteOfANameIsAGlyph) {
    console model;
    clear_screen(model);
    std::string every;
    for (int code = 0; code < 256; ++code) every += static_cast<char>(code);
    write_text(model, every);
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, model, console{}, true, {}));
    played_terminal t(25, 80);
    t.play(frame);
    expect_shows(t, model);
}

}  // namespace
}  // namespace veltrona
