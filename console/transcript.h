// The plain-text view of the console, for a standard output that is not a terminal.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/glyphs.h"

namespace veltrona {

// The line end of the plain-text screen on this platform: LF, or CR LF on Windows, whose
// text tools (Notepad before Windows 10, type, more) take a lone LF for no line end.
extern const std::string_view transcript_line_end;

// Rows 1 to the last row holding a non-space character, each without trailing spaces
// and ended by `line_end`, every cell shown as its code page 437 glyph in UTF-8 (or, for
// a terminal that reads another `encoding`, as that terminal shows it).
std::string plain_text_screen(const console& con,
                              terminal_encoding encoding = terminal_encoding::utf8,
                              std::string_view line_end = transcript_line_end);

}  // namespace veltrona
