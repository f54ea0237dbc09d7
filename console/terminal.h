// The real terminal: the keyboard's mode, and the console model drawn on the screen with
// ECMA-48 control sequences, one frame at a time. The model is the truth; the terminal
// shows it when the caller asks for a frame, and completely at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/glyphs.h"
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

// The first row of the model that a terminal of `size` shows: row 1 while the rows up to
// the cursor's fit on it, otherwise the rows that end at the cursor's, so that the last
// lines written and the line after them are on the terminal.
int first_shown_row(const console& model, view_size size);

// Appends to `frame` the bytes that turn a terminal of `size` that shows `shown` into one
// that shows `model`: every cell that differs (every cell when `full`, or when the rows
// shown have moved) in its own colours as its code page 437 glyph in `encoding`, then the
// cursor put where the model's is, visible, with the attributes reset. A full frame
// writes over every cell instead of clearing the terminal, and erases what lies beyond
// the screen on a larger terminal. Cells beyond `size` are left out. When nothing
// differs, appends nothing and returns false.
bool compose_frame(std::string& frame, const console& model, const console& shown, bool full,
                   view_size size, terminal_encoding encoding);

// What the platform's own file keeps of a terminal in use: the modes to give back, and how
// the screen is drawn there.
struct terminal_state;
struct terminal_state_deleter {
    void operator()(terminal_state* state) const;
};

// The terminals of a run: the keyboard's and the screen's, each taken up on its own. It
// gives the keyboard back its own settings when it goes out of scope, however the run
// ends.
struct terminal {
    bool in_use = false;       // either side is a terminal
    int keyboard_stream = -1;  // standard input, when it is a terminal
    // The keyboard's settings are ours to change: the screen is on that terminal too.
    bool owns_keyboard = false;
    // Frames are drawn on the screen's terminal; otherwise the screen is shown as plain
    // text at the end.
    bool frames = false;
    int display_stream = -1;  // where frames are drawn, -1 for nowhere (any more)
    // What the screen's terminal reads its output as; UTF-8 for a file or a pipe.
    terminal_encoding encoding = terminal_encoding::utf8;
    view_size size;
    bool full_redraw = true;  // the terminal is not known to show `shown`
    console shown;            // the model as last drawn
    std::string frame;
    std::unique_ptr<terminal_state, terminal_state_deleter> state;

    terminal() = default;
    ~terminal();
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;
};

// Takes up `input_stream` when it is a terminal, and `output_stream`, where the screen
// goes. Frames are drawn there when it is a terminal that can place its cursor, in the
// encoding of its locale. Only when `output_stream` is the keyboard's terminal is the
// keyboard that `keys` takes keys from put into its mode (no line editing, no echo, reads
// that never wait; signals and output processing as they were); otherwise its keys come
// as that terminal delivers them, a line at a time while it edits lines.
void open_terminal(terminal& term, keyboard& keys, int input_stream, int output_stream);

// True while frames are drawn: the model is worth bringing up to date for one.
inline bool shows_frames(const terminal& term) { return term.display_stream >= 0; }

// What a frame came to: on the terminal (or none was due), or the terminal has stopped
// taking output, and nothing more is drawn on it.
enum class view_status : std::uint8_t { shown, lost };

// Draws what changed in `screen` since the last frame, unless the job is in the
// background. A break or termination signal cuts a frame short that waits for the
// terminal.
[[nodiscard]] view_status show_frame(terminal& term, const console& screen);

// Takes up what job control asked since the last call: Ctrl+Z gives the keyboard back
// its settings and stops the process until it is continued; a continued or resized
// terminal is measured again, its keyboard taken again if it is ours, and redrawn in
// full at the next frame. Costs three flag reads when nothing was asked.
void take_job_control(terminal& term, keyboard& keys);

// Draws the complete final state of `screen`, over anything another job wrote, and
// gives the keyboard back exactly its own settings (keys typed for the run are
// dropped); safe to call more than once. After a break or termination signal the frame
// waits for the terminal a moment at most. Returns 0 or the error number of the
// drawing.
[[nodiscard]] int close_terminal(terminal& term, const console& screen);

// Gives the keyboard back its own settings and draws nothing: for a run that cannot go
// on. Needs no memory; safe to call more than once.
void restore_terminal(terminal& term);

}  // namespace veltrona
