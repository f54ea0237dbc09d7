// The Windows console itself, under Wine: the model drawn as the console's cells where it
// takes no control sequences, the keys of console key events, and the console's modes
// while a run has it. The tests need a console of their own: a run without one starts
// itself again in a new console that has no window, with the same output.

#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_cells_windows.h"
#include "console/glyphs.h"
#include "console/keyboard.h"
#include "console/terminal.h"
#include "sys/stream.h"

namespace veltrona {
namespace {

// Opens the process's console by device name, CONIN$ or CONOUT$, even when the standard streams go
// elsewhere. Gives INVALID_HANDLE_VALUE when the process has no console, which is how main finds
// out whether it needs one.
HANDLE open_console(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// A screen buffer of its own for each test, as wide as the model and taller.
struct ScreenBuffer : ::testing::Test {
    // Stays invalid when creation fails, so that TearDown, which runs even after a failed SetUp,
    // closes just what was opened.
    HANDLE buffer = INVALID_HANDLE_VALUE;
    SMALL_RECT window{};

    void SetUp() override {
        buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           CONSOLE_TEXTMODE_BUFFER, nullptr);
        ASSERT_NE(buffer, INVALID_HANDLE_VALUE);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
        window = info.srWindow;
        // Both edges of the window are inclusive, hence the + 1: columns 0 to 79 make 80. The
        // height has a row to spare, which the test of a full draw needs below the model.
        ASSERT_GE(window.Right - window.Left + 1, screen_columns);
        ASSERT_GE(window.Bottom - window.Top + 1, screen_rows + 1);
    }
    void TearDown() override {
        if (buffer != INVALID_HANDLE_VALUE) CloseHandle(buffer);
    }

    // The window's cells from its top left, `rows` by 80.
    std::vector<CHAR_INFO> read_back(int rows) const {
        // Row after row: the cell at row r and column c, both from 1, is at (r - 1) * 80 + c - 1.
        std::vector<CHAR_INFO> cells(static_cast<std::size_t>(rows) * screen_columns);
        SMALL_RECT region{window.Left, window.Top,
                          static_cast<SHORT>(window.Left + screen_columns - 1),
                          static_cast<SHORT>(window.Top + rows - 1)};
        // EXPECT rather than ASSERT, because a fatal assertion can stand only in a function that
        // returns void.
        EXPECT_TRUE(ReadConsoleOutputW(
            buffer, cells.data(), {screen_columns, static_cast<SHORT>(rows)}, {0, 0}, &region));
        return cells;
    }

    // Writes behind the model's back, straight into the buffer. `row` counts from 1 as in the
    // model, from the window's top; the characters change and the cells' colours stay.
    void put_text(int row, const wchar_t* text) const {
        DWORD done = 0;
        ASSERT_TRUE(WriteConsoleOutputCharacterW(
            buffer, text, static_cast<DWORD>(wcslen(text)),
            {window.Left, static_cast<SHORT>(window.Top + row - 1)}, &done));
    }
};

TEST_F(ScreenBuffer, DrawsEveryCellWithItsGlyphAndColoursAndPlacesTheCursor) {
    console model;
    clear_screen(model);
    set_colours(model, black, cyan);
    write_text(model, std::string(screen_columns, ' '));
    // Back over the row just filled: the ten characters of the title take columns 1 to 10, and
    // columns 11 to 80 stay black on cyan.
    move_cursor(model, 1, 1);
    set_colours(model, bright_white, red);
    write_text(model, " VELTRONA ");
    set_colours(model, light_grey, black);
    move_cursor(model, 6, 11);
    // Bytes of code page 437, control codes among them, which must appear as glyphs and not act.
    // From column 11 on, \x82 lands in column 15 and \xDC in column 17.
    write_text(model, "Andr\x82 \xDC\x01\x1B\x00\xFF");
    move_cursor(model, 25, 78);
    set_colours(model, 14, 1);
    // Columns 78 to 80, so the row is filled to its very last cell.
    write_text(model, "end");
    move_cursor(model, 16, 1);

    ASSERT_EQ(draw_cells(buffer, model, true), 0U);

    const std::vector<CHAR_INFO> cells = read_back(screen_rows);
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            const cell& want = cell_at(model, row, column);
            const CHAR_INFO& got =
                cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
            // Fatal, so that a wrong drawing stops at the first bad cell, named by row and column,
            // and does not report each one.
            ASSERT_EQ(got.Char.UnicodeChar, cp437_code_point(want.code)) << row << "," << column;
            // A console attribute holds the foreground in its low four bits and the background in
            // the next four: 14 on 1 is 14 | (1 << 4) = 0x1E.
            ASSERT_EQ(got.Attributes, want.foreground | (want.background << 4))
                << row << "," << column;
        }
    }
    // The colours as the console names them, and the glyphs as a user reads them.
    EXPECT_EQ(cells[0].Attributes, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE |
                                       FOREGROUND_INTENSITY | BACKGROUND_RED);
    EXPECT_EQ(cells[79].Attributes, BACKGROUND_GREEN | BACKGROUND_BLUE);
    // Row 6, column 15: the \x82 of the text. Two cells on, in column 17, is the half block of
    // \xDC. Literal characters here check the glyph table itself, which the loop above takes on
    // both sides.
    EXPECT_EQ(cells[5 * 80 + 14].Char.UnicodeChar, L'\u00E9');
    EXPECT_EQ(cells[5 * 80 + 16].Char.UnicodeChar, L'\u2584');
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
    EXPECT_EQ(info.dwCursorPosition.X, window.Left);
    // The model counts from 1 and the console from 0, so row 16 is 15 rows below the window's top.
    EXPECT_EQ(info.dwCursorPosition.Y, window.Top + 15);
}

TEST_F(ScreenBuffer, OnlyAFullDrawBlanksTheWindowBeyondTheModel) {
    console model;
    clear_screen(model);
    write_text(model, "model");
    // The first row below the model, inside the window but nothing that the model describes.
    put_text(screen_rows + 1, L"left over");

    ASSERT_EQ(draw_cells(buffer, model, false), 0U);
    // read_back gives rows as wide as the model, so index screen_cells is the first cell after its
    // last row. A partial draw has to leave the text there.
    EXPECT_EQ(read_back(screen_rows + 1)[screen_cells].Char.UnicodeChar, L'l');

    ASSERT_EQ(draw_cells(buffer, model, true), 0U);
    const std::vector<CHAR_INFO> cells = read_back(screen_rows + 1);
    EXPECT_EQ(cells[screen_cells].Char.UnicodeChar, L' ');
    // Blank means light grey on black as well as a space.
    EXPECT_EQ(cells[screen_cells].Attributes, 0x07);
    // The blanking must not reach the model's own cells.
    EXPECT_EQ(cells[0].Char.UnicodeChar, L'm');
}

TEST_F(ScreenBuffer, AWindowSmallerThanTheModelTakesWhatFitsAndTheCursorStaysInIt) {
    // Inclusive edges again: 40 columns by 10 rows. Only the window shrinks; the buffer keeps its
    // size, so the cells outside can still be read back.
    const SMALL_RECT small{0, 0, 40 - 1, 10 - 1};
    ASSERT_TRUE(SetConsoleWindowInfo(buffer, TRUE, &small));
    // read_back starts from this member, so it has to follow the window's new place.
    window = small;
    console model;
    clear_screen(model);
    for (int row = 1; row <= screen_rows; ++row) {
        move_cursor(model, row, 1);
        // No cell of the model is blank, so anything drawn outside the window would show as an x.
        write_text(model, std::string(screen_columns, 'x'));
    }
    // Outside the window both ways: column 59 and row 15 from zero have to be held at 39 and 9.
    move_cursor(model, 16, 60);

    ASSERT_EQ(draw_cells(buffer, model, false), 0U);

    const std::vector<CHAR_INFO> cells = read_back(screen_rows);
    EXPECT_EQ(cells[9 * 80 + 39].Char.UnicodeChar, L'x');  // the window's last cell
    EXPECT_EQ(cells[9 * 80 + 40].Char.UnicodeChar, L' ');  // beyond its right edge
    EXPECT_EQ(cells[10 * 80 + 0].Char.UnicodeChar, L' ');  // below it
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
    EXPECT_EQ(info.dwCursorPosition.X, 39);
    EXPECT_EQ(info.dwCursorPosition.Y, 9);
}

// Standard input, output and error on the console for the time of a test.
struct OnTheConsole : ::testing::Test {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE saved[3] = {};
    // In the order of the stream numbers 0, 1 and 2, and of `saved`.
    static constexpr DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

    void SetUp() override {
        input = open_console(L"CONIN$");
        output = open_console(L"CONOUT$");
        ASSERT_NE(input, INVALID_HANDLE_VALUE);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        // All three are kept although only two are replaced here, because some tests put their own
        // handle on standard error.
        for (int i = 0; i < 3; ++i) saved[i] = GetStdHandle(ids[i]);
        SetStdHandle(STD_INPUT_HANDLE, input);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        // Key events left by an earlier test would otherwise come out as the first keys of this
        // one.
        ASSERT_TRUE(FlushConsoleInputBuffer(input));
    }
    void TearDown() override {
        // The old handles go back before the console's are closed, so no standard stream is left
        // on a closed handle.
        for (int i = 0; i < 3; ++i) SetStdHandle(ids[i], saved[i]);
        CloseHandle(input);
        CloseHandle(output);
    }

    DWORD input_mode() const {
        DWORD mode = 0;
        EXPECT_TRUE(GetConsoleMode(input, &mode));
        return mode;
    }
};

// Builds the record the console would queue for a key. For a letter the virtual key is its
// capital, whatever the case of `character`, so 'Q' goes with L'q'.
INPUT_RECORD key_event(WORD virtual_key, wchar_t character, DWORD state = 0, bool down = true,
                       WORD repeats = 1) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = repeats;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = state;
    return record;
}

constexpr key escape{key_kind::character, escape_code};
key ch(unsigned char c) { return {key_kind::character, c}; }
// What cursor keys, function keys and Alt with a key all become. Its kind is not `none`, so it
// does not end a loop that polls until the queue is empty.
constexpr key no_character{key_kind::special, 0};

// The console's row of the keys of each source: each key event is one key, whatever
// arrives with it in the same read.
TEST_F(OnTheConsole, EachKeyEventIsOneKey) {
    struct events_and_keys {
        const char* what;
        std::vector<INPUT_RECORD> events;
        std::vector<key> keys;
    };
    // Windows reports AltGr as right Alt with left Ctrl. That pair keeps its character, '@', while
    // left Alt alone with x loses it.
    const std::vector<events_and_keys> cases = {
        {"Escape, then q in the same read",
         {key_event(VK_ESCAPE, 27), key_event('Q', L'q')},
         {escape, ch('q')}},
        {"Escape as Wine gives it, with no character", {key_event(VK_ESCAPE, 0)}, {escape}},
        {"Escape twice", {key_event(VK_ESCAPE, 27), key_event(VK_ESCAPE, 27)}, {escape, escape}},
        {"cursor and function keys, then Escape",
         {key_event(VK_UP, 0), key_event(VK_F1, 0), key_event(VK_F12, 0), key_event(VK_ESCAPE, 27)},
         {no_character, no_character, no_character, escape}},
        {"Alt with a key; AltGr makes a character",
         {key_event('X', L'x', LEFT_ALT_PRESSED),
          key_event('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)},
         {no_character, ch('@')}},
        {"characters as their code page 437 codes, '?' where it has none",
         {key_event('A', L'a'), key_event('E', L'\u00E9'), key_event('E', L'\u20AC'),
          key_event(VK_RETURN, L'\r')},
         {ch('a'), ch(0x82), ch('?'), ch('\r')}},
        {"releases and lone modifiers make no key",
         {key_event(VK_SHIFT, 0, SHIFT_PRESSED), key_event('A', L'A', SHIFT_PRESSED),
          key_event('A', L'A', SHIFT_PRESSED, false), key_event(VK_SHIFT, 0, 0, false),
          key_event(VK_ESCAPE, 27, 0, false)},
         {ch('A')}},
        {"a repeated key is one key per repeat",
         {key_event('B', L'b', 0, true, 3), key_event(VK_ESCAPE, 27)},
         {ch('b'), ch('b'), ch('b'), escape}},
    };
    for (const events_and_keys& c : cases) {
        // Keeps a case that left events unread from spoiling the next.
        ASSERT_TRUE(FlushConsoleInputBuffer(input));
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(input, c.events.data(), static_cast<DWORD>(c.events.size()),
                                       &written));
        ASSERT_EQ(written, c.events.size());
        // New for each case, because the queue of keys not yet given out belongs to the keyboard.
        keyboard keys;
        open_keyboard(keys, 0);
        // Makes sure the keyboard took stream 0 for a console, without which the key events would
        // not be what is tested.
        ASSERT_TRUE(keys.is_terminal) << c.what;
        std::vector<key> got;
        // The first poll reads every event waiting; the keys then come from the queue.
        for (key k = poll_keyboard(keys); k.kind != key_kind::none; k = poll_keyboard(keys))
            got.push_back(k);
        EXPECT_EQ(got, c.keys) << c.what;
    }
}

// Each keyboard keeps what it reads from: one on the console and one on a file, opened
// one after the other, each give their own keys.
TEST_F(OnTheConsole, TwoKeyboardsEachReadTheirOwnStream) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0U);
    // With 0 as the number, Windows picks a free name and creates the file at once, so the open
    // below has to accept a file that exists.
    ASSERT_NE(GetTempFileNameA(folder, "key", 0, name), 0U);
    const HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "xy", 2, &written, nullptr));
    // The write left the position at the end, where the keyboard would find nothing to read.
    ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0U);
    const INPUT_RECORD events[] = {key_event(VK_ESCAPE, 27)};
    ASSERT_TRUE(WriteConsoleInputW(input, events, 1, &written));

    keyboard from_console;
    keyboard from_file;
    open_keyboard(from_console, 0);
    // Stream 2 must be the file before from_file is opened on it; from_console is already open on
    // stream 0.
    SetStdHandle(STD_ERROR_HANDLE, file);
    open_keyboard(from_file, 2);
    EXPECT_EQ(poll_keyboard(from_console), escape);
    EXPECT_EQ(poll_keyboard(from_file), ch('x'));
    EXPECT_EQ(poll_keyboard(from_file), ch('y'));
    // Neither has anything left: the one event is used up, and the file is at its end.
    EXPECT_EQ(poll_keyboard(from_console).kind, key_kind::none);
    EXPECT_EQ(poll_keyboard(from_file).kind, key_kind::none);
    CloseHandle(file);
}

// Standard error on a console takes the program's UTF-8 as the characters they are,
// whatever the console's code page; elsewhere it takes the bytes as they are.
TEST_F(OnTheConsole, StandardErrorTakesTextAsCharacters) {
    SetStdHandle(STD_ERROR_HANDLE, output);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output, &info));
    // A known start, so that the same cells can be read back below.
    ASSERT_TRUE(SetConsoleCursorPosition(output, {0, info.dwCursorPosition.Y}));
    // 34 characters in 43 bytes of UTF-8. Written byte by byte in a single-byte code page, they
    // would fill 43 cells with other characters.
    const std::string text =
        "veltrona: VELTRONA.TXT: \u0414\u043E\u0441\u0442\u0443\u043F "
        "\u00E9 \u2584";
    ASSERT_TRUE(write_stream(2, text));

    const std::wstring wanted =
        L"veltrona: VELTRONA.TXT: \u0414\u043E\u0441\u0442\u0443\u043F "
        L"\u00E9 \u2584";
    std::wstring shown(wanted.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(output, shown.data(), static_cast<DWORD>(shown.size()),
                                            {0, info.dwCursorPosition.Y}, &read));
    EXPECT_EQ(shown, wanted);
}

// Goes through four runs, one for each pairing of where the keys come from and how the console is
// given back.
TEST_F(OnTheConsole, QuickEditIsOffWhileTheRunHasTheConsoleAndComesBackAfter) {
    // Windows heeds the quick edit and insert flags only when ENABLE_EXTENDED_FLAGS is set with
    // them.
    const DWORD with_quick_edit = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                  ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE |
                                  ENABLE_EXTENDED_FLAGS;
    // Keys from the console, or from elsewhere while the console shows the screen; the
    // console given back by the end of the run, or by the restore after a failure.
    for (const bool keys_from_console : {true, false}) {
        for (const bool closed : {true, false}) {
            // A standard input that is not a console, for the runs with keys from elsewhere.
            const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, 0, nullptr);
            SetStdHandle(STD_INPUT_HANDLE, keys_from_console ? input : null_device);
            ASSERT_TRUE(SetConsoleMode(input, with_quick_edit));
            const DWORD before = input_mode();
            // If the mode had not taken, the check that it is off during the run would prove
            // nothing.
            ASSERT_NE(before & ENABLE_QUICK_EDIT_MODE, 0U);
            {
                terminal term;
                keyboard keys;
                open_keyboard(keys, 0);
                open_terminal(term, keys, 0, 1);
                // input_mode asks the console through `input`, not through standard input, so this
                // holds for keys from NUL too.
                EXPECT_EQ(input_mode() & ENABLE_QUICK_EDIT_MODE, 0U) << keys_from_console;
                if (keys_from_console) {
                    EXPECT_EQ(input_mode() & ENABLE_LINE_INPUT, 0U);
                }
                console screen;
                clear_screen(screen);
                if (closed) {
                    EXPECT_EQ(close_terminal(term, screen), 0);
                } else {
                    restore_terminal(term);
                }
                // ENABLE_EXTENDED_FLAGS says how the other flags are to be taken and is no setting
                // of its own, so it is left out of the comparison.
                EXPECT_EQ(input_mode() & ~ENABLE_EXTENDED_FLAGS, before & ~ENABLE_EXTENDED_FLAGS)
                    << keys_from_console << closed;
                restore_terminal(term);  // a second restore changes nothing
                EXPECT_EQ(input_mode() & ~ENABLE_EXTENDED_FLAGS, before & ~ENABLE_EXTENDED_FLAGS);
            }
            SetStdHandle(STD_INPUT_HANDLE, input);
            CloseHandle(null_device);
        }
    }
}

// Runs this program again in a new console without a window, on the same standard
// output and error, and returns its exit code.
int run_in_console_of_its_own() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Passing TRUE for inheritance below is not enough: each handle must be marked inheritable
    // too, or the new process could not write to it.
    for (const HANDLE handle : {startup.hStdOutput, startup.hStdError})
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // A copy, because CreateProcessW may write into the command line it is given. It carries the
    // arguments along, so a test filter still applies.
    std::wstring command_line = GetCommandLineW();
    PROCESS_INFORMATION process{};
    // CREATE_NO_WINDOW gives the new process a console that is not shown. Its own main can then
    // open CONOUT$ and runs the tests, which ends the chain after one restart.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "could not start the tests in a console: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Counts as a failure unless the real code replaces it.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace
}  // namespace veltrona

int main(int argc, char** argv) {
    const HANDLE console = veltrona::open_console(L"CONOUT$");
    // The outer process runs no tests itself; its exit code is that of the inner one.
    if (console == INVALID_HANDLE_VALUE) return veltrona::run_in_console_of_its_own();
    CloseHandle(console);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
