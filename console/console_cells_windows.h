// For the Windows files of the program and their tests: the console model drawn as the
// console's own cells, on a console that takes no control sequences.
#pragma once

#include <windows.h>

#include "console/console.h"

namespace veltrona {

// The console attribute of a cell: the palette's bits are the console's (1 blue, 2 green,
// 4 red, 8 bright), the foreground in the low four, the background above them.
WORD cell_attribute(const cell& c);

// Writes the model's cells into the top left of `output`'s window, as far as the window
// goes, and puts the console's cursor where the model's is. When `full`, the rest of the
// window is first blanked in light grey on black. Returns 0 or the system's error number.
DWORD draw_cells(HANDLE output, const console& model, bool full);

}  // namespace veltrona
