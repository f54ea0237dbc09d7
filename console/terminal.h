// The real terminal: the keyboard's mode, and the console model drawn on the screen with
// ECMA-48 control sequences, one frame at a time. The model is the truth; the terminal
// shows it at most about 60 times a second, and completely at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keyboard.h"

namespace veltrona {

// A terminal's screen, in cells.
struct view_size {
    int rows = screen_rows;
    int columns = screen_columns;
};

// The SGR parameter that shows palette index `index` as a foreground: the PC order 0 black,
// 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey as 30-37 in the ANSI
// order, and 8-15, their bright forms, as 90-97. Only the low four bits count.
int foreground_sgr(unsigned char index);

// The same as a background: 40-47, and 100-107 for 8-15.
int background_sgr(unsigned char index);

// Appends to `frame` the bytes that turn a terminal of `size` that shows `shown` into one
// that shows `model`: every cell that differs (every cell when `full`, after clearing the
// terminal) in its own colours as its code page 437 glyph, then the cursor put where the
// model's is, visible, with the attributes reset. Cells beyond `size` are left out. When
// nothing differs, appends nothing and returns false.
bool compose_frame(std::string& frame, const console& model, const console& shown, bool full,
                   view_size size);

// The terminals of a run: the keyboard's and the screen's, each taken up on its own.
struct terminal {
    bool in_use = false;       // either side is a terminal
    int keyboard_stream = -1;  // standard input, when it is a terminal
    int display_stream = -1;   // where the model is drawn, -1 for nowhere
    view_size size;
    bool full_redraw = true;  // the terminal is not known to show `shown`
    bool stop_requested = false;
    console shown;  // the model as last drawn
    std::chrono::steady_clock::time_point last_frame{};
    std::uint32_t polls_since_check = 0;
    std::string frame;
};

inline constexpr std::uint32_t polls_per_frame_check = 256;
inline constexpr auto frame_interval = std::chrono::microseconds(1'000'000 / 60);

// Takes up `input_stream` when it is a terminal and `display_stream` (a terminal, or
// -1): a keyboard that `keys` takes keys from goes into its mode (no line editing, no
// echo, reads that never wait; signals and output processing as they were).
void open_terminal(terminal& term, keyboard& keys, int input_stream, int display_stream);

// The work behind frame_due when a check is due: job control, resizing and the clock.
bool check_terminal(terminal& term, keyboard& keys);

// Called once per record; costs a count when no check is due. True when the terminal is
// to take a frame now: the caller brings the model up to date, then calls take_frame.
inline bool frame_due(terminal& term, keyboard& keys) {
    return term.in_use && ++term.polls_since_check >= polls_per_frame_check &&
           check_terminal(term, keys);
}

// Draws what changed since the last frame; then stops the process if Ctrl+Z asked, and
// redraws in full once it is continued.
void take_frame(terminal& term, const console& screen, keyboard& keys);

// Draws the complete final state of `screen` and gives the keyboard back exactly its own
// settings; safe to call more than once. Returns 0 or the error number of the drawing.
int close_terminal(terminal& term, const console& screen);

// Gives the keyboard back its own settings and draws nothing: for a run that cannot go
// on, as after an exception. Needs no memory; safe to call more than once.
void restore_terminal(terminal& term);

}  // namespace veltrona
