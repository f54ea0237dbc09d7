#include "app/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/glyphs.h"
#include "app/signals.h"

namespace veltrona {

namespace {

constexpr long long frame_interval_ns = 1'000'000'000LL / 60;

// The ANSI colour number of each PC palette index: the two orders differ in blue/red
// and cyan/brown.
constexpr std::array<int, 8> ansi_order = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int value) {
    std::array<char, 12> digits{};
    auto* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void append_cursor_position(std::string& out, int row, int column) {
    out += "\x1B[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
}

view_size terminal_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return {ws.ws_row, ws.ws_col};
}

// A terminal that is not our controlling one has no foreground to lose.
bool in_foreground(int fd) {
    const pid_t owner = tcgetpgrp(fd);
    return owner < 0 || owner == getpgrp();
}

// In the background we may write unless the terminal is set to stop jobs that do.
bool may_write_from_background(int fd) {
    termios settings{};
    return tcgetattr(fd, &settings) == 0 && (settings.c_lflag & TOSTOP) == 0;
}

void set_attributes(int fd, const termios& settings, int when) {
    while (tcsetattr(fd, when, &settings) != 0 && errno == EINTR) {
    }
}

int write_frame(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            // A write held up (output stopped with Ctrl+S, say) must not keep a break or
            // termination signal from ending the run.
            if (break_requested()) return EINTR;
        } else if (written < 0 && errno == EAGAIN) {
            // Someone else made the shared descriptor non-blocking: wait for room.
            pollfd p{fd, POLLOUT, 0};
            (void)poll(&p, 1, -1);
        } else {
            return written < 0 ? errno : EIO;
        }
    }
    return 0;
}

int draw_frame(terminal& term, const console& screen) {
    term.frame.clear();
    if (!compose_frame(term.frame, screen, term.shown, term.full_redraw, term.size)) return 0;
    const int error = write_frame(term.display_fd, term.frame);
    term.shown = screen;
    term.full_redraw = error != 0;
    return error;
}

void enter_keyboard_mode(terminal& term) {
    if (!term.keyboard_mode) {
        if (tcgetattr(term.keyboard_fd, &term.saved) != 0) return;
        term.keyboard_mode = true;
    }
    termios mode = term.saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    // Now, not after a flush: an Escape typed ahead of the scan still counts.
    set_attributes(term.keyboard_fd, mode, TCSANOW);
}

void restore_keyboard(terminal& term) {
    if (!term.keyboard_mode) return;
    term.keyboard_mode = false;
    // Keys typed for the program are not left for the shell to read.
    set_attributes(term.keyboard_fd, term.saved, TCSAFLUSH);
}

// After a stop the shell has had the terminal: take the keyboard again if it is ours,
// and redraw everything.
void resume(terminal& term, keyboard& keys) {
    if (term.keyboard_fd >= 0) {
        open_keyboard(keys, term.keyboard_fd);
        if (keys.fd >= 0) {
            enter_keyboard_mode(term);
        } else {
            // Continued in the background: the settings belong to the shell now, and
            // touching them from here would stop us.
            term.keyboard_mode = false;
        }
    }
    if (term.display_fd >= 0) term.size = terminal_size(term.display_fd);
    term.full_redraw = true;
}

void suspend(terminal& term, const console& screen, keyboard& keys) {
    if (term.display_fd >= 0 && in_foreground(term.display_fd)) (void)draw_frame(term, screen);
    restore_keyboard(term);
    stop_process();
    (void)take_continue();
    resume(term, keys);
}

// A resized terminal is measured again and redrawn in full.
void take_resize_request(terminal& term) {
    if (take_resize() && term.display_fd >= 0) {
        term.size = terminal_size(term.display_fd);
        term.full_redraw = true;
    }
}

long long nanoseconds_between(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec);
}

}  // namespace

int foreground_sgr(unsigned char index) {
    return ((index & 8) != 0 ? 90 : 30) + ansi_order[index & 7];
}

int background_sgr(unsigned char index) {
    return ((index & 8) != 0 ? 100 : 40) + ansi_order[index & 7];
}

bool compose_frame(std::string& frame, const console& model, const console& shown, bool full,
                   view_size size) {
    const std::size_t start = frame.size();
    const int rows = std::clamp(size.rows, 1, screen_rows);
    const int columns = std::clamp(size.columns, 1, screen_columns);
    // The cursor is hidden while it jumps about and shown again at the end.
    frame += "\x1B[?25l";
    if (full) frame += "\x1B[0m\x1B[H\x1B[2J";
    bool drew = full;
    int at_row = 0;  // where the terminal's cursor is; 0: not known
    int at_column = 0;
    int foreground = -1;  // the colours in force; -1: not known
    int background = -1;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const std::size_t i = static_cast<std::size_t>((row - 1) * screen_columns + column - 1);
            if (!full && model.codes[i] == shown.codes[i] &&
                model.foregrounds[i] == shown.foregrounds[i] &&
                model.backgrounds[i] == shown.backgrounds[i])
                continue;
            if (row != at_row || column != at_column) append_cursor_position(frame, row, column);
            const int fg = foreground_sgr(model.foregrounds[i]);
            const int bg = background_sgr(model.backgrounds[i]);
            if (fg != foreground || bg != background) {
                frame += "\x1B[";
                append_number(frame, fg);
                frame += ';';
                append_number(frame, bg);
                frame += 'm';
                foreground = fg;
                background = bg;
            }
            frame += cp437_glyph(model.codes[i]);
            drew = true;
            at_row = row;
            at_column = column + 1;
            // After the last column terminals differ on where the cursor stands.
            if (column == size.columns) at_row = 0;
        }
    }
    if (!drew && model.row == shown.row && model.column == shown.column) {
        frame.resize(start);
        return false;
    }
    append_cursor_position(frame, std::clamp(model.row, 1, rows),
                           std::clamp(model.column, 1, columns));
    frame += "\x1B[0m\x1B[?25h";
    return true;
}

void open_terminal(terminal& term, keyboard& keys, int input_fd, int display_fd) {
    term.keyboard_fd = isatty(input_fd) == 1 ? input_fd : -1;
    term.display_fd = display_fd;
    term.in_use = term.keyboard_fd >= 0 || term.display_fd >= 0;
    if (!term.in_use) return;
    install_terminal_signal_handlers();
    if (term.display_fd >= 0) term.size = terminal_size(term.display_fd);
    // open_keyboard takes no keys from a terminal that another job has in the foreground.
    if (term.keyboard_fd >= 0 && keys.fd == term.keyboard_fd) enter_keyboard_mode(term);
}

void refresh_when_due(terminal& term, const console& screen, keyboard& keys) {
    term.polls_since_check = 0;
    if (take_stop_request()) suspend(term, screen, keys);
    if (take_continue()) resume(term, keys);
    take_resize_request(term);
    if (term.display_fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (nanoseconds_between(term.last_frame, now) < frame_interval_ns) return;
    term.last_frame = now;
    // A job in the background draws only its final screen, not over the shell's lines
    // while the user types there.
    if (in_foreground(term.display_fd)) (void)draw_frame(term, screen);
}

int close_terminal(terminal& term, const console& screen) {
    if (!term.in_use) return 0;
    (void)take_stop_request();  // the run is over: nothing is left to stop
    if (take_continue()) term.full_redraw = true;
    take_resize_request(term);
    // Ctrl+C and Ctrl+\ may have flushed a frame still on its way.
    if (break_requested()) term.full_redraw = true;
    int error = 0;
    if (term.display_fd >= 0 &&
        (in_foreground(term.display_fd) || may_write_from_background(term.display_fd)))
        error = draw_frame(term, screen);
    restore_keyboard(term);
    return error;
}

}  // namespace veltrona
