// A real terminal for tests: one tmux window on a server of its own (its own socket, no
// configuration), read back cell by cell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrona::testing {

// True when a tmux program can be found.
bool tmux_available();

// `text` as one word for /bin/sh.
std::string shell_quoted(std::string_view text);

// Asks `condition` every 20 ms until it holds or `timeout_ms` have passed; true if it held.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 60000);

// One cell as tmux shows it: its glyph and its SGR colours (0 for the default colour).
struct shown_cell {
    std::string glyph;
    int foreground = 0;
    int background = 0;
};

struct tmux_pane {
    std::string socket;
    // The session the window's process leads: every process the window starts is in it,
    // and ends with the pane, even one that outlives the server (a shell that ignores the
    // hangup, or a process that no longer has the terminal).
    int session = 0;

    // Starts a server with one window of the given size running `command` (a /bin/sh
    // command line).
    explicit tmux_pane(const std::string& command, int columns = 80, int rows = 25);
    // Stops the server, then kills what is left of the session and waits until it is gone.
    ~tmux_pane();
    tmux_pane(const tmux_pane&) = delete;
    tmux_pane& operator=(const tmux_pane&) = delete;

    // The standard output of one tmux command with these (shell-quoted) arguments.
    std::string tmux(const std::string& arguments) const;

    // "80x25": the window's size.
    std::string size() const;
    // The screen's rows as text, trailing spaces removed (index 0 is row 1).
    std::vector<std::string> rows() const;
    // The screen's rows as cells: every cell that was ever written, with its colours.
    std::vector<std::vector<shown_cell>> cells() const;
    // The cursor, row and column counted from 1.
    std::pair<int, int> cursor() const;
    // The pane's title, which an escape sequence could change.
    std::string title() const;
    // The window's terminal settings as `stty -g` gives them.
    std::string settings() const;
    // The bytes typed and not yet read, waiting in the terminal's input queue. Without
    // line editing every byte counts; with it, only whole lines.
    std::size_t queued_input() const;
    // The process the window runs.
    int pid() const;

    // Key names as tmux's send-keys takes them ("Escape", "C-c", "Up").
    void send_keys(const std::string& keys) const;
    // `text` typed literally, then Enter.
    void type_line(const std::string& text) const;
};

// The processes of a session that have not ended, by reading /proc.
std::vector<int> processes_in_session(int session);
// Kills every process of `session` and waits (up to 5 s) until none is left. Does nothing
// for this process's own session.
void end_session(int session);

// The first child process of `pid`, or 0.
int child_of(int pid);

}  // namespace veltrona::testing
