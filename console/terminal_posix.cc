#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/terminal.h"
#include "sys/files.h"
#include "sys/files_posix.h"
#include "sys/retry.h"
#include "sys/signals.h"
#include "sys/signals_posix.h"
#include "sys/stream.h"

namespace veltrona {

// The keyboard's own settings, for the restore on every path.
struct terminal_state {
    termios saved{};
    bool keyboard_mode = false;  // `saved` is to be given back
};
void terminal_state_deleter::operator()(terminal_state* state) const { delete state; }

namespace {

// After a break or termination signal, the final frame waits this long at most for a
// terminal that takes no output (held with Ctrl+S, say): the run must still end.
constexpr auto final_frame_wait_after_break = std::chrono::milliseconds(100);

// The character set of the terminal, as the locale names it: the one standard way to
// know it. The locale is looked up on its own, not made the program's: everything else
// in the program reads bytes as bytes.
terminal_encoding locale_encoding() {
    const locale_t own = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (own == static_cast<locale_t>(nullptr)) return terminal_encoding::ascii;
    const terminal_encoding encoding = encoding_named(nl_langinfo_l(CODESET, own));
    freelocale(own);
    return encoding;
}

// A terminal that says it cannot place its cursor, or says nothing, is shown the plain
// text as a file would be.
bool places_cursor() {
    const char* const type = std::getenv("TERM");
    return type != nullptr && *type != '\0' && std::string_view(type) != "dumb";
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

// A terminal that takes no settings is left as it is: there is nothing else to do.
void set_attributes(int fd, const termios& settings, int when) {
    (void)retry_interrupted([&] { return tcsetattr(fd, when, &settings); });
}

// Returns 0 or the error number.
int write_frame(int fd, std::string_view bytes) {
    for (;;) {
        const status written = write_all(fd, bytes, {}, on_signal::stop);
        if (written) return 0;
        // A write held up (output stopped with Ctrl+S, say) must not keep a break or
        // termination signal from ending the run.
        if (written.error().number != EINTR || break_requested()) return written.error().number;
    }
}

// The same terminal as `fd`, opened again on a description of its own that never waits
// for it; the shell shares `fd`'s, which must not be left non-blocking by a run that is
// ended meanwhile. Not open if the terminal has no name to open it by.
file open_without_waiting(int fd) {
    std::array<char, 256> name{};
    if (ttyname_r(fd, name.data(), name.size()) != 0) return {};
    file own(retry_interrupted(
        [&] { return open(name.data(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    struct stat wanted {
    }, got{};
    if (!own.is_open() || fstat(fd, &wanted) != 0 ||
        fstat(static_cast<int>(own.native()), &got) != 0 || got.st_rdev != wanted.st_rdev)
        return {};
    return own;
}

// After a break, the final frame must never hold the run up: the terminal is given what
// it takes within a moment, never waiting in a write, and the rest is left out. A
// terminal held with Ctrl+S, or one whose reader has stalled, takes nothing.
int write_frame_briefly(int fd, std::string_view bytes) {
    const file own = open_without_waiting(fd);
    if (!own.is_open()) return 0;
    const status written =
        write_until(own.native(), bytes,
                    std::chrono::steady_clock::now() + final_frame_wait_after_break, "terminal");
    return written ? 0 : written.error().number;
}

int draw_frame(terminal& term, const console& screen) {
    term.frame.clear();
    if (!compose_frame(term.frame, screen, term.shown, term.full_redraw, term.size, term.encoding))
        return 0;
    const int error = break_requested() ? write_frame_briefly(term.display_stream, term.frame)
                                        : write_frame(term.display_stream, term.frame);
    term.shown = screen;
    term.full_redraw = error != 0;
    // A terminal that takes no more output has gone away: nothing more is drawn.
    if (error != 0 && error != EINTR) term.display_stream = -1;
    return error;
}

void enter_keyboard_mode(terminal& term) {
    if (!term.owns_keyboard) return;
    terminal_state& state = *term.state;
    if (!state.keyboard_mode) {
        if (tcgetattr(term.keyboard_stream, &state.saved) != 0) return;
        state.keyboard_mode = true;
        restore_on_crash(term.keyboard_stream, &state.saved);
    }
    termios mode = state.saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    // Now, not after a flush: an Escape typed ahead of the scan still counts.
    set_attributes(term.keyboard_stream, mode, TCSANOW);
}

void restore_keyboard(terminal& term) {
    if (term.state == nullptr || !term.state->keyboard_mode) return;
    term.state->keyboard_mode = false;
    restore_on_crash(-1, nullptr);
    // Now, not once the output has drained: a terminal whose output is held would keep
    // the run from ending.
    set_attributes(term.keyboard_stream, term.state->saved, TCSANOW);
    // Keys typed for the program are not left for the shell to read.
    (void)tcflush(term.keyboard_stream, TCIFLUSH);
}

// Keys from a terminal that is not ours come in its own mode: while it edits lines, a
// line at a time, with an Escape in it counted when the line arrives.
void take_keys_as_delivered(const terminal& term, keyboard& keys) {
    termios settings{};
    if (tcgetattr(term.keyboard_stream, &settings) == 0 && (settings.c_lflag & ICANON) != 0)
        keys.encoding = key_encoding::lines;
}

// After a stop the shell has had the terminal: take the keyboard again if it is ours,
// and redraw everything.
void resume(terminal& term, keyboard& keys) {
    if (term.keyboard_stream >= 0) {
        open_keyboard(keys, term.keyboard_stream);
        if (keys.stream >= 0 && term.owns_keyboard) {
            enter_keyboard_mode(term);
        } else if (keys.stream >= 0) {
            take_keys_as_delivered(term, keys);
        } else {
            // Continued in the background: the settings belong to the shell now, and
            // touching them from here would stop us.
            term.state->keyboard_mode = false;
            restore_on_crash(-1, nullptr);
        }
    }
    if (term.display_stream >= 0) term.size = terminal_size(term.display_stream);
    term.full_redraw = true;
}

// A resized terminal is measured again and redrawn in full.
void take_resize_request(terminal& term) {
    if (take_resize() && term.display_stream >= 0) {
        term.size = terminal_size(term.display_stream);
        term.full_redraw = true;
    }
}

}  // namespace

terminal::~terminal() { restore_terminal(*this); }

void open_terminal(terminal& term, keyboard& keys, int input_stream, int output_stream) {
    term.keyboard_stream = isatty(input_stream) == 1 ? input_stream : -1;
    const bool output_is_terminal = isatty(output_stream) == 1;
    term.encoding = output_is_terminal ? locale_encoding() : terminal_encoding::utf8;
    term.frames = output_is_terminal && places_cursor();
    term.display_stream = term.frames ? output_stream : -1;
    term.owns_keyboard = term.keyboard_stream >= 0 && output_is_terminal &&
                         same_terminal(term.keyboard_stream, output_stream);
    term.in_use = term.keyboard_stream >= 0 || term.display_stream >= 0;
    if (!term.in_use) return;
    if (!term.state) term.state.reset(new terminal_state{});
    install_terminal_signal_handlers();
    if (term.display_stream >= 0) term.size = terminal_size(term.display_stream);
    // open_keyboard takes no keys from a terminal that another job has in the foreground.
    if (term.keyboard_stream < 0 || keys.stream != term.keyboard_stream) return;
    if (term.owns_keyboard) {
        enter_keyboard_mode(term);
    } else {
        take_keys_as_delivered(term, keys);
    }
}

view_status show_frame(terminal& term, const console& screen) {
    // A job in the background draws only its final screen, not over the shell's lines
    // while the user types there.
    if (term.display_stream < 0 || !in_foreground(term.display_stream)) return view_status::shown;
    const int error = draw_frame(term, screen);
    return error == 0 || error == EINTR ? view_status::shown : view_status::lost;
}

void take_job_control(terminal& term, keyboard& keys) {
    if (!term.in_use) return;
    if (take_stop_request()) {
        restore_keyboard(term);
        stop_process();
        (void)take_continue();
        resume(term, keys);
    }
    if (take_continue()) resume(term, keys);
    take_resize_request(term);
}

int close_terminal(terminal& term, const console& screen) {
    if (!term.in_use) return 0;
    (void)take_stop_request();  // the run is over: nothing is left to stop
    if (take_continue() && term.display_stream >= 0) term.size = terminal_size(term.display_stream);
    take_resize_request(term);
    // Every cell, so that nothing another job wrote over the screen stays on it.
    term.full_redraw = true;
    int error = 0;
    if (term.display_stream >= 0 &&
        (in_foreground(term.display_stream) || may_write_from_background(term.display_stream)))
        error = draw_frame(term, screen);
    restore_keyboard(term);
    term.in_use = false;
    return error;
}

void restore_terminal(terminal& term) {
    restore_keyboard(term);
    term.in_use = false;
}

}  // namespace veltrona
