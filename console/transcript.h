// The plain-text view of the console, for a standard output that is not a terminal.
#pragma once

#include <string>

#include "console/console.h"
#include "console/glyphs.h"

namespace veltrona {

// Rows 1 to the last row holding a non-space character, each without trailing spaces
// and ended by LF, every cell shown as its code page 437 glyph in UTF-8 (or, for a
// terminal that reads another `encoding`, as that terminal shows it).
std::string plain_text_screen(const console& con,
                              terminal_encoding encoding = terminal_encoding::utf8);

}  // namespace veltrona
