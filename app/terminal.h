// The real terminal: the keyboard's mode, and the console model drawn on the screen with
// ECMA-48 control sequences, one frame at a time. The model is the truth; the terminal
// shows it at most about 60 times a second, and completely at the end.
#pragma once

#include <cstdint>
#include <string>

#include <termios.h>
#include <time.h>

#include "app/console.h"
#include "app/keyboard.h"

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
    bool in_use = false;         // either side is a terminal
    int keyboard_fd = -1;        // standard input, when it is a terminal
    bool keyboard_mode = false;  // its settings are ours; `saved` holds its own
    termios saved{};
    int display_fd = -1;  // where the model is drawn, -1 for nowhere
    view_size size;
    bool full_redraw = true;  // the terminal is not known to show `shown`
    console shown;            // the model as last drawn
    timespec last_frame{};
    std::uint32_t polls_since_check = 0;
    std::string frame;
};

inline constexpr std::uint32_t polls_per_frame_check = 256;

// Takes up `input_fd` when it is a terminal and `display_fd` (a terminal, or -1): a
// keyboard that `keys` takes keys from goes into its mode (no line editing, no echo,
// reads that never wait; signals and output processing as they were).
void open_terminal(terminal& term, keyboard& keys, int input_fd, int display_fd);

// The work behind refresh_terminal when a check is due.
void refresh_when_due(terminal& term, const console& screen, keyboard& keys);

// Called once per record: about 60 times a second draws what changed, and takes up
// Ctrl+Z, the continue after it and resizing. Costs a count when no check is due.
inline void refresh_terminal(terminal& term, const console& screen, keyboard& keys) {
    if (term.in_use && ++term.polls_since_check >= polls_per_frame_check)
        refresh_when_due(term, screen, keys);
}

// Draws the complete final state of `screen` and gives the keyboard back exactly its own
// settings; safe to call more than once. Returns 0 or the error number of the drawing.
int close_terminal(terminal& term, const console& screen);

}  // namespace veltrona
