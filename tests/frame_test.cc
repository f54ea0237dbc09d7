/*
 * Checks compose_frame mainly by playing the bytes it makes on a model terminal and comparing the
 * visible cells with the console they were made from. Many tests draw title_screen in full, change
 * a copy and ask for the difference, so the console passed as already shown must match what the
 * terminal has been played. Where exact bytes matter, such as cursor placement or an absent erase,
 * the frame string itself is examined. The remaining tests check the tables underneath: palette
 * numbers, the glyph for each code in each encoding, and the encoding chosen for a character set's
 * name.
 */
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/glyphs.h"
#include "console/terminal.h"
#include "played_terminal.h"

namespace veltrona {
namespace {

using testing::played_terminal;

// Every cell of the model within the played terminal's size, from row `first` of the
// model on, as it should look.
void expect_shows(const played_terminal& t, const console& model, int first = 1) {
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(t.faults.empty()) << t.faults.front();
    for (int r = 1; r <= std::min(t.rows, screen_rows); ++r) {
        for (int c = 1; c <= std::min(t.columns, screen_columns); ++c) {
            // With first = 3, row 1 of the terminal is compared with row 3 of the model.
            const cell want = cell_at(model, first + r - 1, c);
            // A failed ASSERT leaves this helper at the first wrong cell, but the calling test
            // goes on.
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
    // Colours the whole row first; the title then overwrites its left part and the rest stays
    // cyan.
    write_text(con, std::string(80, ' '));
    move_cursor(con, 1, 1);
    set_colours(con, bright_white, red);
    write_text(con, " VELTRONA " VELTRONA_VERSION " ");
    set_colours(con, light_grey, black);
    move_cursor(con, 3, 1);
    // Twenty-one characters from column 1 leave the cursor at row 3, column 22, which the expected
    // sequences below rely on.
    write_text(con, "Reading USERLOG.BBS: ");
    return con;
}

TEST(Palette, PcIndicesBecomeTheColoursTheyAreNamedFor) {
    // The PC numbers its colours with blue as bit 0 and red as bit 2, SGR the other way round, so
    // 1 becomes 34 and 4 becomes 31. Indices 8 to 15 use the bright range from 90, and a
    // background is its foreground plus 10.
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

TEST(ComposeFrame, FullFrameDrawsEveryCellInItsOwnColoursWithoutClearingTheScreen) {
    const console model = title_screen();
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, model, console{}, true, {}, terminal_encoding::utf8));
    // Six bytes hide the cursor and six send it to the top left corner.
    EXPECT_EQ(frame.substr(0, 12), "\x1B[?25l\x1B[1;1H");
    // Some terminals keep a cleared screen in their scrollback.
    EXPECT_EQ(frame.find('J'), std::string::npos);
    // Seven bytes place the cursor, four reset the attributes and six show the cursor again, 17 in
    // all.
    EXPECT_EQ(frame.substr(frame.size() - 17), "\x1B[3;22H\x1B[0m\x1B[?25h");
    played_terminal t(25, 80);
    // Text already on the terminal would show through wherever the frame skipped a cell.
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
    ASSERT_TRUE(compose_frame(frame, after, before, false, {}, terminal_encoding::utf8));
    // Light grey on black is 37;40. The cursor is placed at column 23 even though printing the
    // character has already taken it there.
    EXPECT_EQ(frame, "\x1B[?25l\x1B[3;22H\x1B[37;40m?\x1B[3;23H\x1B[0m\x1B[?25h");
}

TEST(ComposeFrame, NothingChangedGivesNoFrameButACursorMoveDoes) {
    const console model = title_screen();
    // A marker, to show that a call that returns false leaves the string as it was.
    std::string frame = "kept";
    EXPECT_FALSE(compose_frame(frame, model, model, false, {}, terminal_encoding::utf8));
    EXPECT_EQ(frame, "kept");

    console moved = model;
    move_cursor(moved, 16, 1);
    frame.clear();
    // NOLINTNEXTLINE(readability-suspicious-call-argument): the moved model, shown as it was
    ASSERT_TRUE(compose_frame(frame, moved, model, false, {}, terminal_encoding::utf8));
    // No glyph or colour is sent, yet the attributes are still reset.
    EXPECT_EQ(frame, "\x1B[?25l\x1B[16;1H\x1B[0m\x1B[?25h");
}

TEST(ComposeFrame, ChangedCellsWithUnchangedOnesBetweenLandWhereTheyBelong) {
    // Within one row, and across rows: the cursor must be placed again after every cell
    // left alone, not only at a new row.
    console shown = title_screen();
    // The text fills columns 22 to 41, with "Writing" in 22 to 28 and a space in 29. The edits
    // below thus change its first letter, pass over six equal cells and replace the space.
    write_text(shown, "Writing VELTRONA.TXT");
    played_terminal t(25, 80);
    std::string frame;
    compose_frame(frame, shown, console{}, true, {}, terminal_encoding::utf8);
    t.play(frame);
    console model = shown;
    move_cursor(model, 3, 22);
    write_text(model, "w");  // column 22 changes, 23 to 28 stay, 29 changes
    move_cursor(model, 3, 29);
    write_text(model, ":");
    move_cursor(model, 4, 5);
    write_text(model, "x");
    frame.clear();
    ASSERT_TRUE(compose_frame(frame, model, shown, false, {}, terminal_encoding::utf8));
    t.play(frame);
    expect_shows(t, model);
}

TEST(ComposeFrame, SuccessiveDiffsKeepTheTerminalEqualToTheModel) {
    console shown = title_screen();
    played_terminal t(25, 80);
    std::string frame;
    compose_frame(frame, shown, console{}, true, {}, terminal_encoding::utf8);
    t.play(frame);
    // A record block in changing colours and bytes, control bytes and ESC included.
    for (int step = 0; step < 40; ++step) {
        // Each step builds on the one before, so a cell the difference wrongly left out is still
        // wrong when the whole screen is compared.
        console model = shown;
        set_colours(model, static_cast<unsigned char>(step % 16),
                    static_cast<unsigned char>(step % 8));
        // Blocks start on rows 5 to 11 and columns 1 to 70. At step 19 the start is row 10, column
        // 70, so 11 characters fit and the last two go on to row 11.
        move_cursor(model, 5 + step % 7, 1 + (step * 11) % 70);
        std::string text;
        // Step 2 with k = 11 gives 74 + 209 = 283, and 283 % 256 is 27, the ESC byte.
        for (int k = 0; k < 13; ++k) text += static_cast<char>((step * 37 + k * 19) % 256);
        write_text(model, text);
        frame.clear();
        compose_frame(frame, model, shown, false, {}, terminal_encoding::utf8);
        t.play(frame);
        expect_shows(t, model);
        // Must come after the play: the next difference is taken against what the terminal now
        // shows.
        shown = model;
    }
}

TEST(ComposeFrame, ShortTerminalShowsTheRowsThatEndAtTheCursorsRow) {
    // The cursor below "Done.", on row 16: a terminal of fewer rows shows rows that end
    // there, so the last lines are on it and the prompt comes on a clean line.
    console model = title_screen();
    move_cursor(model, 15, 1);
    write_text(model, "Done.");
    move_cursor(model, 16, 1);
    struct size_case {
        view_size size;
        int first;  // the model's row on the terminal's first
        int cursor_row;
    };
    // The cursor is on model row 16. With 15 rows the first shown is 16 - 15 + 1 = 2 and the
    // cursor lands on row 15; with 12 rows they are 5 and 12. From 16 rows up nothing scrolls.
    for (const auto& [size, first, cursor_row] :
         {size_case{{25, 80}, 1, 16}, size_case{{16, 80}, 1, 16}, size_case{{15, 80}, 2, 15},
          size_case{{14, 80}, 3, 14}, size_case{{12, 40}, 5, 12}}) {
        // The label puts columns first, while view_size takes rows first.
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        EXPECT_EQ(first_shown_row(model, size), first);
        std::string frame;
        ASSERT_TRUE(compose_frame(frame, model, console{}, true, size, terminal_encoding::utf8));
        played_terminal t(size.rows, size.columns);
        t.play(frame);
        expect_shows(t, model, first);
        // "Done." is on model row 15, one above the cursor, whatever part of the model is shown.
        EXPECT_EQ(t.row_text(cursor_row - 1), "Done.");
        EXPECT_EQ(t.row, cursor_row);
        EXPECT_EQ(t.column, 1);
    }
}

TEST(ComposeFrame, RowsThatMoveOnAShortTerminalAreDrawnAgainAndOnATallOneStay) {
    console shown = title_screen();
    move_cursor(shown, 12, 1);
    console model = shown;
    move_cursor(model, 13, 1);
    write_text(model, "Writing: VELTRONA.TXT");
    // Two line ends take the cursor from row 13 to row 15. On 14 rows the first model row shown is
    // then 15 - 14 + 1 = 2, the value given to expect_shows.
    end_line(model);
    end_line(model);
    // 14 rows: the model's rows 1-13 became 2-14, so every row is drawn again.
    played_terminal t(14, 80);
    std::string frame;
    compose_frame(frame, shown, console{}, true, {14, 80}, terminal_encoding::utf8);
    t.play(frame);
    frame.clear();
    // A difference is asked for, but comparing the two models cell by cell would miss the shift:
    // equal cells now belong on other terminal rows.
    ASSERT_TRUE(compose_frame(frame, model, shown, false, {14, 80}, terminal_encoding::utf8));
    t.play(frame);
    expect_shows(t, model, 2);
    // 25 rows: only the new line.
    frame.clear();
    ASSERT_TRUE(compose_frame(frame, model, shown, false, {}, terminal_encoding::utf8));
    // "Reading" stands in row 3, which both models share, so finding it would mean that an
    // unchanged row was sent again.
    EXPECT_EQ(frame.find("Reading"), std::string::npos);
    EXPECT_NE(frame.find("Writing"), std::string::npos);
}

TEST(ComposeFrame, NarrowerTerminalGetsWhatFitsAndTheCursorStaysOnIt) {
    console model = title_screen();
    // Column 80 is valid in the model but lies beyond a terminal of 40 columns, so the cursor is
    // expected at the last column. Row 10 is the last of 10 rows, so the view still starts at row
    // 1.
    move_cursor(model, 10, 80);
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, model, console{}, true, {10, 40}, terminal_encoding::utf8));
    played_terminal t(10, 40);
    t.play(frame);
    expect_shows(t, model);
    EXPECT_EQ(t.row, 10);
    EXPECT_EQ(t.column, 40);
}

TEST(ComposeFrame, LargerTerminalIsErasedBeyondTheScreenInAFullFrameOnly) {
    const console model = title_screen();
    played_terminal t(30, 100);
    // Every row is filled edge to edge, so a cell that the frame neither draws nor erases still
    // holds an x. Placing the cursor for each row avoids relying on wrapping.
    std::string junk;
    for (int r = 1; r <= 30; ++r)
        junk += "\x1B[" + std::to_string(r) + ";1H" + std::string(100, 'x');
    t.play(junk);
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, model, console{}, true, {30, 100}, terminal_encoding::utf8));
    t.play(frame);
    expect_shows(t, model);
    for (int r = 1; r <= 30; ++r) {
        // Beside the screen the check starts at column 81; below it, in rows 26 to 30, at column
        // 1.
        for (int c = r <= 25 ? 81 : 1; c <= 100; ++c) {
            ASSERT_EQ(t.glyphs[t.at(r, c)], " ") << r << "," << c;
            // Zero is the reset state, not the black that the model's own cells set with 40, so
            // the erasing must happen with attributes reset.
            ASSERT_EQ(t.colours[t.at(r, c)], (std::array<int, 2>{0, 0})) << r << "," << c;
        }
    }
    console changed = model;
    write_text(changed, "?");
    frame.clear();
    // NOLINTNEXTLINE(readability-suspicious-call-argument): the changed model, shown as it was
    ASSERT_TRUE(compose_frame(frame, changed, model, false, {30, 100}, terminal_encoding::utf8));
    // The sequence that erases in a line ends in K, and the only text in this frame is the
    // question mark, so a K could come only from erasing.
    EXPECT_EQ(frame.find('K'), std::string::npos);
}

TEST(ComposeFrame, EveryByteOfANameIsAGlyph) {
    console model;
    clear_screen(model);
    std::string every;
    for (int code = 0; code < 256; ++code) every += static_cast<char>(code);
    // 256 characters fill three rows of 80 and 16 cells of the fourth. The control codes among
    // them must come out as glyphs; sent raw, they could move the cursor or start a sequence.
    write_text(model, every);
    std::string frame;
    ASSERT_TRUE(compose_frame(frame, model, console{}, true, {}, terminal_encoding::utf8));
    played_terminal t(25, 80);
    t.play(frame);
    expect_shows(t, model);
}

// The ASCII stand-in for a code page 437 glyph that a character set lacks, by code: the
// lines and corners of boxes as '-', '|' and '+', the blocks and shades (and the square)
// as '#', anything else as '?'.
char stand_in_for(unsigned code) {
    if (code == 0xC4 || code == 0xCD) return '-';
    if (code == 0xB3 || code == 0xBA) return '|';
    // 0xBA, 0xC4 and 0xCD lie within this range too, so the tests for straight lines must come
    // first or those codes would give a plus sign.
    if (code >= 0xB4 && code <= 0xDA) return '+';
    if ((code >= 0xB0 && code <= 0xB2) || (code >= 0xDB && code <= 0xDF) || code == 0xFE)
        return '#';
    return '?';
}

// Covers the C0 codes, DEL and the C1 codes 0x80 to 0x9F, which an eight-bit terminal may act on;
// 0xA0 is the first printable byte after them.
bool is_control(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte < 0xA0); }

TEST(TerminalGlyph, EveryCodeInEveryEncodingIsPrintableAndTheSetsOwnCharacterWhereItHasOne) {
    for (const terminal_encoding encoding : {terminal_encoding::utf8, terminal_encoding::latin1,
                                             terminal_encoding::latin9, terminal_encoding::ascii}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        for (unsigned code = 0; code < 256; ++code) {
            const auto byte = static_cast<unsigned char>(code);
            const std::string_view bytes = terminal_glyph(byte, encoding);
            // Stops the test here, because the next step reads the first byte.
            ASSERT_FALSE(bytes.empty()) << code;
            // Continuation bytes of UTF-8 lie in 0x80-0xBF; the lead byte tells.
            const auto lead = static_cast<unsigned char>(bytes[0]);
            EXPECT_FALSE(is_control(lead)) << code;
            const char16_t point = cp437_code_point(byte);
            std::string want;
            // Code 0 is a blank cell and must be a space in each encoding, so it is settled before
            // the code point is considered.
            if (code == 0) {
                want = " ";
            } else if (encoding == terminal_encoding::utf8) {
                want = std::string(cp437_glyph(byte));
                EXPECT_FALSE(point >= 0x80 && point < 0xA0) << code;  // no C1 as UTF-8 either
            } else if ((point >= 0x20 && point < 0x7F) ||
                       (point >= 0xA0 && point <= 0xFF && encoding != terminal_encoding::ascii &&
                        !(encoding == terminal_encoding::latin9 &&
                          (point == 0xBC || point == 0xBD)))) {
                want = std::string(1, static_cast<char>(point));  // the set's own
            } else {
                // For example 0xAB is U+00BD, which Latin-9 lacks, and as it is no box or block
                // code it becomes a question mark.
                want = std::string(1, stand_in_for(code));
            }
            EXPECT_EQ(bytes, want) << code;
            if (encoding != terminal_encoding::utf8) {
                EXPECT_EQ(bytes.size(), 1u) << code;
            }
        }
    }
    // Names as a sysop knows them.
    const std::vector<std::tuple<unsigned char, terminal_encoding, std::string>> examples = {
        {0x8E, terminal_encoding::latin1, "\xC4"},                                             // Ä
        {0x8F, terminal_encoding::latin1, "\xC5"},                                             // Å
        {0x99, terminal_encoding::latin1, "\xD6"},                                             // Ö
        {0x82, terminal_encoding::latin1, "\xE9"},                                             // é
        {0xAB, terminal_encoding::latin1, "\xBD"},                                             // ½
        {0xAB, terminal_encoding::latin9, "?"},    {0xF1, terminal_encoding::latin1, "\xB1"},  // ±
        {0xFF, terminal_encoding::latin1, "\xA0"},  // no-break space
        {0x8E, terminal_encoding::ascii, "?"},     {0xC9, terminal_encoding::ascii, "+"},
        {0xDB, terminal_encoding::latin1, "#"},    {0x9B, terminal_encoding::ascii, "?"},
        {0x9B, terminal_encoding::latin1, "\xA2"},  // ¢, the code that is CSI in Latin-1
        {0x7F, terminal_encoding::latin1, "?"},    {0x01, terminal_encoding::ascii, "?"},
    };
    // The plus sign turns the code into an int, so a failure prints its number and not a raw
    // character.
    for (const auto& [code, encoding, bytes] : examples)
        EXPECT_EQ(terminal_glyph(code, encoding), bytes) << +code;
}

TEST(EncodingNamed, TheLocalesCharacterSetNamesInTheirSpellings) {
    // Case and hyphens make no difference in the names that match. Near misses such as
    // ISO-8859-150 and UTF-16 must not match by their beginning; they fall back to ASCII, as the
    // empty name does.
    const std::vector<std::pair<std::string, terminal_encoding>> cases = {
        {"UTF-8", terminal_encoding::utf8},
        {"utf8", terminal_encoding::utf8},
        {"ISO-8859-1", terminal_encoding::latin1},
        {"ISO8859-1", terminal_encoding::latin1},
        {"iso88591", terminal_encoding::latin1},
        {"ISO-8859-15", terminal_encoding::latin9},
        {"ISO8859-15", terminal_encoding::latin9},
        {"ANSI_X3.4-1968", terminal_encoding::ascii},
        {"US-ASCII", terminal_encoding::ascii},
        {"ISO-8859-2", terminal_encoding::ascii},
        {"ISO-8859-150", terminal_encoding::ascii},
        {"KOI8-R", terminal_encoding::ascii},
        {"CP1252", terminal_encoding::ascii},
        {"UTF-16", terminal_encoding::ascii},
        {"", terminal_encoding::ascii},
    };
    for (const auto& [name, encoding] : cases) EXPECT_EQ(encoding_named(name), encoding) << name;
}

TEST(ComposeFrame, EveryByteOfANameReachesAnEightBitTerminalAsAPrintableByte) {
    console model;
    clear_screen(model);
    std::string every;
    for (int code = 0; code < 256; ++code) every += static_cast<char>(code);
    write_text(model, every);
    for (const terminal_encoding encoding :
         {terminal_encoding::latin1, terminal_encoding::latin9, terminal_encoding::ascii}) {
        std::string frame;
        ASSERT_TRUE(compose_frame(frame, model, console{}, true, {}, encoding));
        played_terminal t(25, 80);
        // Set before the frame is played, because bytes such as 0xE9 are whole characters here and
        // not parts of UTF-8 sequences.
        t.eight_bit = true;
        t.play(frame);
        // expect_shows would not do here: it compares with the UTF-8 glyphs, so the cells are
        // checked against terminal_glyph below.
        EXPECT_TRUE(t.faults.empty()) << t.faults.front();
        for (int code = 0; code < 256; ++code) {
            // Code 80 is expected at row 2, column 1, and code 255 at row 4, column 16.
            const int row = 1 + code / 80;
            const int column = 1 + code % 80;
            ASSERT_EQ(t.glyphs[t.at(row, column)],
                      terminal_glyph(static_cast<unsigned char>(code), encoding))
                << code;
        }
        if (encoding == terminal_encoding::ascii) {
            // Looks at the whole frame, control sequences included, since no byte of it may need
            // the eighth bit.
            for (const char c : frame) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
        }
    }
}

}  // namespace
}  // namespace veltrona
