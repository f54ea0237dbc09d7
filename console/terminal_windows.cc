#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include <windows.h>

#include "console/console_cells_windows.h"
#include "console/glyphs.h"
#include "console/terminal.h"
#include "sys/files.h"
#include "sys/native_windows.h"
#include "sys/signals.h"
#include "sys/stream.h"

namespace veltrona {

// The console's own modes and where they belong, for the restore on every path.
struct terminal_state {
    // The console's input: standard input when the keys come from it, otherwise the
    // console's input opened for the run, only to keep QuickEdit off.
    HANDLE input = nullptr;
    file opened_input;
    DWORD saved_input_mode = 0;
    bool input_mode_saved = false;
    bool keyboard_mode = false;  // the keys come from the console
    HANDLE display = nullptr;
    DWORD saved_output_mode = 0;
    bool output_mode_saved = false;
    // Consoles before Windows 10, and Windows 10's legacy console, take no control
    // sequences: the model is written there as the console's own cells.
    bool virtual_terminal = false;
    // Wine's console hands control sequences on to its terminal as they are, but counts
    // their bytes as cells of its own screen, and breaks that screen's lines where they
    // reach its width. Under Wine the screen is made as wide as it goes while the run
    // draws, and each frame starts its count again from the left with a carriage return,
    // which moves nothing that the frame does not place again.
    bool wine_console = false;
    COORD saved_buffer_size{};
};

void terminal_state_deleter::operator()(terminal_state* state) const { delete state; }

namespace {

bool console_mode(int stream, DWORD& mode) {
    const HANDLE handle = stream_handle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

view_size console_size(HANDLE display) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(display, &info)) return {};
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (rows <= 0 || columns <= 0) return {};
    return {rows, columns};
}

// The frame is UTF-8; the console is given it as UTF-16. Returns 0 or the error number.
int write_console_frame(HANDLE display, std::string_view bytes) {
    const status written = write_console(display, bytes);
    return written ? 0 : written.error().number;
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void widen_for_wine(terminal_state& state) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!under_wine() || !GetConsoleScreenBufferInfo(state.display, &info)) return;
    state.saved_buffer_size = info.dwSize;
    state.wine_console = SetConsoleScreenBufferSize(state.display, {SHRT_MAX, info.dwSize.Y}) != 0;
}

bool same_screen(const console& a, const console& b) {
    return a.cells == b.cells && a.row == b.row && a.column == b.column;
}

int draw_frame(terminal& term, const console& screen) {
    const terminal_state& state = *term.state;
    int error = 0;
    if (state.virtual_terminal) {
        term.frame.clear();
        if (state.wine_console) term.frame += '\r';
        if (!compose_frame(term.frame, screen, term.shown, term.full_redraw, term.size,
                           term.encoding))
            return 0;
        error = write_console_frame(state.display, term.frame);
    } else {
        if (!term.full_redraw && same_screen(screen, term.shown)) return 0;
        error = static_cast<int>(draw_cells(state.display, screen, term.full_redraw));
    }
    term.shown = screen;
    term.full_redraw = error != 0;
    // A console that takes no more output has gone away: nothing more is drawn.
    if (error != 0) term.display_stream = -1;
    return error;
}

// Key events one by one, no echo, Ctrl+C as the break, as it was; and no QuickEdit, whose
// selection started by a click would hold every write of the run, and the scan with it.
void take_console_input(terminal_state& state, HANDLE input, bool keyboard) {
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    state.input = input;
    state.saved_input_mode = mode;
    state.input_mode_saved = true;
    state.keyboard_mode = keyboard;
    if (keyboard) {
        mode &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                                    ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    }
    mode = (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS;
    (void)SetConsoleMode(input, mode);
}

void restore_console(terminal_state& state) {
    if (state.input_mode_saved) {
        state.input_mode_saved = false;
        // Keys typed for the program are not left for the shell to read.
        if (state.keyboard_mode) (void)FlushConsoleInputBuffer(state.input);
        // QuickEdit and the insert mode come back only with the flag that names them.
        (void)SetConsoleMode(state.input, state.saved_input_mode | ENABLE_EXTENDED_FLAGS);
    }
    // A console input that would not close has nothing left to give back.
    (void)close_file(state.opened_input);
    if (state.output_mode_saved) {
        state.output_mode_saved = false;
        if (state.wine_console)
            (void)SetConsoleScreenBufferSize(state.display, state.saved_buffer_size);
        state.wine_console = false;
        (void)SetConsoleMode(state.display, state.saved_output_mode);
    }
}

void take_new_size(terminal& term) {
    const view_size size = console_size(term.state->display);
    if (size.rows == term.size.rows && size.columns == term.size.columns) return;
    term.size = size;
    term.full_redraw = true;
}

// Where the console has no room for a cell, the cell is not drawn.
SMALL_RECT window_of(HANDLE output, bool& known) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    known = GetConsoleScreenBufferInfo(output, &info) != 0;
    return info.srWindow;
}

}  // namespace

WORD cell_attribute(const cell& c) {
    return static_cast<WORD>((c.foreground & 0x0F) | ((c.background & 0x0F) << 4));
}

DWORD draw_cells(HANDLE output, const console& model, bool full) {
    bool known = false;
    const SMALL_RECT window = window_of(output, known);
    if (!known) return GetLastError();
    const int window_rows = window.Bottom - window.Top + 1;
    const int window_columns = window.Right - window.Left + 1;
    const int rows = std::clamp(window_rows, 1, screen_rows);
    const int columns = std::clamp(window_columns, 1, screen_columns);
    if (full) {
        for (int row = 0; row < window_rows; ++row) {
            const COORD at{window.Left, static_cast<SHORT>(window.Top + row)};
            const auto width = static_cast<DWORD>(window_columns);
            DWORD done = 0;
            if (!FillConsoleOutputCharacterW(output, L' ', width, at, &done) ||
                !FillConsoleOutputAttribute(output, cell_attribute(cell{}), width, at, &done))
                return GetLastError();
        }
    }
    std::array<CHAR_INFO, screen_cells> cells{};
    for (std::size_t i = 0; i < screen_cells; ++i) {
        cells[i].Char.UnicodeChar = static_cast<WCHAR>(cp437_code_point(model.cells[i].code));
        cells[i].Attributes = cell_attribute(model.cells[i]);
    }
    SMALL_RECT region{window.Left, window.Top, static_cast<SHORT>(window.Left + columns - 1),
                      static_cast<SHORT>(window.Top + rows - 1)};
    if (!WriteConsoleOutputW(output, cells.data(), {screen_columns, screen_rows}, {0, 0}, &region))
        return GetLastError();
    const COORD cursor{static_cast<SHORT>(window.Left + std::clamp(model.column, 1, columns) - 1),
                       static_cast<SHORT>(window.Top + std::clamp(model.row, 1, rows) - 1)};
    if (!SetConsoleCursorPosition(output, cursor)) return GetLastError();
    return 0;
}

void open_terminal(terminal& term, keyboard& keys, int input_stream, int output_stream) {
    DWORD mode = 0;
    term.keyboard_stream = console_mode(input_stream, mode) ? input_stream : -1;
    // A console is drawn on in UTF-16 or UTF-8, and always places its cursor.
    term.frames = is_terminal(output_stream);
    term.display_stream = term.frames ? output_stream : -1;
    term.owns_keyboard = term.keyboard_stream >= 0;
    term.in_use = term.keyboard_stream >= 0 || term.display_stream >= 0;
    if (!term.in_use) return;
    if (!term.state) term.state.reset(new terminal_state{});
    terminal_state& state = *term.state;
    install_terminal_signal_handlers();
    if (term.display_stream >= 0 && console_mode(term.display_stream, mode)) {
        state.display = stream_handle(term.display_stream);
        state.saved_output_mode = mode;
        state.output_mode_saved = true;
        // No wrap at the last column: a cell written in the bottom right corner must not
        // scroll the screen; the frame places the cursor again after that column anyway.
        const DWORD drawing =
            (mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &
            ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT);
        state.virtual_terminal = SetConsoleMode(state.display, drawing) != 0;
        term.size = console_size(state.display);
        if (state.virtual_terminal) widen_for_wine(state);
    }
    if (term.keyboard_stream >= 0) {
        take_console_input(state, stream_handle(term.keyboard_stream),
                           keys.stream == term.keyboard_stream);
    } else if (state.output_mode_saved) {
        state.opened_input = file(reinterpret_cast<file::native_type>(
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr)));
        if (state.opened_input.is_open())
            take_console_input(state, native_handle(state.opened_input), false);
    }
}

terminal::~terminal() { restore_terminal(*this); }

view_status show_frame(terminal& term, const console& screen) {
    if (term.display_stream < 0) return view_status::shown;
    // No signal tells of a resized console: it is measured for each frame.
    take_new_size(term);
    return draw_frame(term, screen) == 0 ? view_status::shown : view_status::lost;
}

// No job control on a console.
void take_job_control(terminal& /*term*/, keyboard& /*keys*/) {}

int close_terminal(terminal& term, const console& screen) {
    if (!term.in_use) return 0;
    terminal_state& state = *term.state;
    int error = 0;
    if (term.display_stream >= 0) {
        take_new_size(term);
        // Every cell, so that nothing another program wrote over the screen stays on it.
        term.full_redraw = true;
        error = draw_frame(term, screen);
        // Wine puts its terminal's cursor where its own count stands; at the left edge
        // both agree again.
        if (error == 0 && state.wine_console && screen.column == 1)
            error = write_console_frame(state.display, "\r");
    }
    restore_console(state);
    term.in_use = false;
    return error;
}

void restore_terminal(terminal& term) {
    if (term.state) restore_console(*term.state);
    term.in_use = false;
}

}  // namespace veltrona
