#include "app/transcript.h"

#include "app/glyphs.h"

namespace veltrona {

namespace {

// Code 0 is drawn as a space, so it counts as one when trimming.
bool blank(char code) { return code == ' ' || code == '\0'; }

}  // namespace

std::string plain_text_screen(const console& con) {
    int last_row = 0;
    for (int row = 1; row <= screen_rows; ++row) {
        for (char code : row_codes(con, row)) {
            if (!blank(code)) {
                last_row = row;
                break;
            }
        }
    }
    std::string text;
    for (int row = 1; row <= last_row; ++row) {
        std::string_view codes = row_codes(con, row);
        while (!codes.empty() && blank(codes.back())) codes.remove_suffix(1);
        for (char code : codes) text += cp437_glyph(static_cast<unsigned char>(code));
        text += '\n';
    }
    return text;
}

}  // namespace veltrona
