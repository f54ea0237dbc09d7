/*
 * Builds the text in two passes: the first finds the last row with anything on it, the second
 * trims and translates the rows up to there. Blank rows between filled ones thus survive as bare
 * line ends, and an empty screen gives an empty text.
 */
#include "console/transcript.h"

#include "console/glyphs.h"

namespace veltrona {

namespace {

// Code 0 is drawn as a space, so it counts as one when trimming.
bool blank(char code) { return code == ' ' || code == '\0'; }

std::string_view without_trailing_blanks(std::string_view codes) {
    while (!codes.empty() && blank(codes.back())) codes.remove_suffix(1);
    return codes;
}

}  // namespace

std::string plain_text_screen(const console& con, terminal_encoding encoding,
                              std::string_view line_end) {
    int last_row = 0;
    for (int row = 1; row <= screen_rows; ++row)
        if (!without_trailing_blanks(row_text(con, row)).empty()) last_row = row;
    std::string text;
    for (int row = 1; row <= last_row; ++row) {
        // Kept in a named string because the trimmed view points into it throughout the loop.
        const std::string codes = row_text(con, row);
        for (char code : without_trailing_blanks(codes))
            text += terminal_glyph(static_cast<unsigned char>(code), encoding);
        text += line_end;
    }
    return text;
}

}  // namespace veltrona
