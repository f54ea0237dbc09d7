#include <algorithm>
#include <climits>
#include <string>

#include <windows.h>

#include "console/terminal.h"
#include "console/transcript.h"
#include "sys/native_windows.h"
#include "sys/signals.h"

namespace veltrona {

namespace {

// The console's own modes and where they belong, for the restore on every path.
HANDLE keyboard_handle = nullptr;
DWORD saved_input_mode = 0;
bool keyboard_mode = false;
HANDLE display_handle = nullptr;
DWORD saved_output_mode = 0;
bool output_mode_saved = false;
// Consoles before Windows 10 take no control sequences: the final screen is written as
// plain lines there instead of frames.
bool virtual_terminal = false;
// Wine's console hands control sequences on to its terminal as they are, but counts their
// bytes as cells of its own screen, and breaks that screen's lines where they reach its
// width. Under Wine the screen is made as wide as it goes while the run draws, and each
// frame starts its count again from the left with a carriage return, which moves
// nothing that the frame does not place again.
bool wine_console = false;
COORD saved_buffer_size{};

bool console_mode(int stream, DWORD& mode) {
    const HANDLE handle = stream_handle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

view_size console_size(int stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(stream_handle(stream), &info)) return {};
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (rows <= 0 || columns <= 0) return {};
    return {rows, columns};
}

// The frame is UTF-8; the console is given it as UTF-16, so that its code page, which
// other programs on the same console rely on, is left alone.
int write_console(int stream, std::string_view bytes) {
    if (bytes.empty()) return 0;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), length);
    const HANDLE handle = stream_handle(stream);
    std::size_t done = 0;
    while (done < wide.size()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        DWORD put = 0;
        if (!WriteConsoleW(handle, wide.data() + done, wanted, &put, nullptr))
            return static_cast<int>(GetLastError());
        if (put == 0) return ERROR_WRITE_FAULT;
        done += put;
    }
    return 0;
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void widen_for_wine(int stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = stream_handle(stream);
    if (!under_wine() || !GetConsoleScreenBufferInfo(handle, &info)) return;
    saved_buffer_size = info.dwSize;
    wine_console = SetConsoleScreenBufferSize(handle, {SHRT_MAX, info.dwSize.Y}) != 0;
}

int draw_frame(terminal& term, const console& screen) {
    if (!virtual_terminal) return 0;
    term.frame.clear();
    if (wine_console) term.frame += '\r';
    if (!compose_frame(term.frame, screen, term.shown, term.full_redraw, term.size)) return 0;
    const int error = write_console(term.display_stream, term.frame);
    term.shown = screen;
    term.full_redraw = error != 0;
    // A console that takes no more output has gone away: nothing more is drawn.
    if (error != 0) term.display_stream = -1;
    return error;
}

void enter_keyboard_mode(const terminal& term) {
    DWORD mode = 0;
    if (!console_mode(term.keyboard_stream, mode)) return;
    keyboard_handle = stream_handle(term.keyboard_stream);
    saved_input_mode = mode;
    keyboard_mode = true;
    // Key events one by one, no echo; Ctrl+C as the break, as it was.
    mode &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                                ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    SetConsoleMode(keyboard_handle, mode);
}

void restore_console() {
    if (keyboard_mode) {
        keyboard_mode = false;
        // Keys typed for the program are not left for the shell to read.
        FlushConsoleInputBuffer(keyboard_handle);
        SetConsoleMode(keyboard_handle, saved_input_mode);
    }
    if (output_mode_saved) {
        output_mode_saved = false;
        if (wine_console) SetConsoleScreenBufferSize(display_handle, saved_buffer_size);
        wine_console = false;
        SetConsoleMode(display_handle, saved_output_mode);
    }
}

void take_new_size(terminal& term) {
    const view_size size = console_size(term.display_stream);
    if (size.rows == term.size.rows && size.columns == term.size.columns) return;
    term.size = size;
    term.full_redraw = true;
}

}  // namespace

void open_terminal(terminal& term, keyboard& keys, int input_stream, int display_stream) {
    DWORD mode = 0;
    term.keyboard_stream = console_mode(input_stream, mode) ? input_stream : -1;
    term.display_stream = display_stream;
    term.in_use = term.keyboard_stream >= 0 || term.display_stream >= 0;
    if (!term.in_use) return;
    install_terminal_signal_handlers();
    if (term.display_stream >= 0 && console_mode(term.display_stream, mode)) {
        display_handle = stream_handle(term.display_stream);
        saved_output_mode = mode;
        output_mode_saved = true;
        // No wrap at the last column: a cell written in the bottom right corner must not
        // scroll the screen; the frame places the cursor again after that column anyway.
        const DWORD drawing =
            (mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &
            ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT);
        virtual_terminal = SetConsoleMode(display_handle, drawing) != 0;
        term.size = console_size(term.display_stream);
        if (virtual_terminal) widen_for_wine(term.display_stream);
    }
    if (term.keyboard_stream >= 0 && keys.stream == term.keyboard_stream) enter_keyboard_mode(term);
}

bool check_terminal(terminal& term, keyboard& /*keys*/) {
    term.polls_since_check = 0;
    if (term.display_stream < 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - term.last_frame < frame_interval) return false;
    term.last_frame = now;
    // No signal tells of a resized console: it is measured once a frame.
    take_new_size(term);
    return true;
}

void take_frame(terminal& term, const console& screen, keyboard& /*keys*/) {
    if (term.display_stream >= 0) (void)draw_frame(term, screen);
}

int close_terminal(terminal& term, const console& screen) {
    if (!term.in_use) return 0;
    int error = 0;
    if (term.display_stream >= 0) {
        take_new_size(term);
        // Ctrl+C may have cut a frame short.
        if (break_requested()) term.full_redraw = true;
        error = virtual_terminal ? draw_frame(term, screen)
                                 : write_console(term.display_stream, plain_text_screen(screen));
        // Wine puts its terminal's cursor where its own count stands; at the left edge
        // both agree again.
        if (error == 0 && wine_console && screen.column == 1)
            error = write_console(term.display_stream, "\r");
    }
    restore_console();
    term.in_use = false;
    return error;
}

void restore_terminal(terminal& term) {
    restore_console();
    term.in_use = false;
}

}  // namespace veltrona
