// For the POSIX terminal alone: the settings a crash gives back to the terminal.
#pragma once

#include <termios.h>

namespace veltrona {

// While the keyboard is in its own mode: `settings` go back to `stream` on a crash.
// Null forgets them, once the terminal is restored.
void restore_on_crash(int stream, const termios* settings);

}  // namespace veltrona
