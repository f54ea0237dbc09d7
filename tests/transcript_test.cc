#include "console/transcript.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/glyphs.h"

namespace veltrona {
namespace {

// Every code's glyph, 16 codes a row: 0x00 a space, 0x01-0x1F and 0x7F the classic
// symbols, 0x80-0xFF as the C library's IBM437 conversion gives them.
constexpr std::array<std::string_view, 16> cp437_rows = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

// The UTF-8 characters of `row`, one string each.
std::vector<std::string> characters(std::string_view row) {
    std::vector<std::string> out;
    for (const char byte : row) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) out.emplace_back();
        out.back() += byte;
    }
    return out;
}

TEST(Cp437Glyph, EveryCodeHasItsGlyph) {
    for (unsigned high = 0; high < 16; ++high) {
        const std::vector<std::string> glyphs = characters(cp437_rows[high]);
        ASSERT_EQ(glyphs.size(), 16U) << "row " << high;
        for (unsigned low = 0; low < 16; ++low) {
            const unsigned code = high * 16 + low;
            EXPECT_EQ(cp437_glyph(static_cast<unsigned char>(code)), glyphs[low])
                << std::hex << "0x" << code;
        }
    }
}

TEST(Cp437Glyph, MapsEveryCodeToAPrintableGlyph) {
    const std::pair<unsigned char, const char*> cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"},      {0x1B, "←"},
        {0x1F, "▼"}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"},      {0x7F, "⌂"},
        {0x80, "Ç"}, {0x9A, "Ü"}, {0xB0, "░"}, {0xC9, "╔"},      {0xDB, "█"},
        {0xE1, "ß"}, {0xE6, "µ"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const auto& [code, glyph] : cases) EXPECT_EQ(cp437_glyph(code), glyph) << +code;

    // No glyph is a C0 or C1 control, DEL, or an escape sequence.
    for (unsigned code = 0; code < 256; ++code) {
        const std::string_view g = cp437_glyph(static_cast<unsigned char>(code));
        ASSERT_FALSE(g.empty());
        for (std::size_t i = 0; i < g.size(); ++i) {
            const auto b = static_cast<unsigned char>(g[i]);
            EXPECT_FALSE(b < 0x20 || b == 0x7F) << code;
            if (i == 0 && b == 0xC2 && g.size() == 2) {
                EXPECT_GE(static_cast<unsigned char>(g[1]), 0xA0) << code;  // not U+0080-U+009F
            }
        }
    }
}

// The system's texts in the users' languages, as the screen shows them.
TEST(Cp437FromUtf8, TakesEachCharacterAsItsCodeAndAQuestionMarkWhereThereIsNone) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"Access is denied", "Access is denied"},
        {"Accès refusé", "Acc\x8As refus\x82"},
        {"Zugriff verweigert: Größe ÄÖÜ äöü",
         "Zugriff verweigert: Gr\x94\xE1"
         "e \x8E\x99\x9A \x84\x94\x81"},
        {"Acceso denegado ¿ñ? ¡Sí!", "Acceso denegado \xA8\xA4? \xADS\xA1!"},
        {"Доступ запрещён", "?????? ????????"},
        {"拒绝访问。", "?????"},
        {"αß µ ± ½ ■ nbsp\u00A0", "\xE0\xE1 \xE6 \xF1 \xAB \xFE nbsp\xFF"},
        {"€ – ’ ☺ ⌂", "? ? ? ? ?"},
        {"😀", "?"},
        {"line\r\nbreak\ttab\x7F", "line  break tab "},
        {"\xC2\x85", " "},                    // C1 control
        {"\xFF\xFE", "??"},                   // not UTF-8
        {"\xC3", "?"},                        // cut short at the end
        {"\xE2\x82z", "??z"},                 // cut short before another character
        {"\xC0\xAF \xE0\x80\xAF", "?? ???"},  // overlong
        {"\xED\xA0\x80", "???"},              // a surrogate
    };
    for (const auto& [text, codes] : cases) EXPECT_EQ(cp437_from_utf8(text), codes) << text;
}

TEST(PlainTextScreen, EndsAtTheLastRowWithTextAndTrimsEachRow) {
    console con;
    clear_screen(con);
    set_colours(con, black, cyan);
    write_text(con, std::string(80, ' '));  // a coloured row of spaces is still blank
    move_cursor(con, 3, 1);
    write_text(con, "Row three  ");
    move_cursor(con, 5, 2);
    write_text(con, "\x1B[2J\x07");
    EXPECT_EQ(plain_text_screen(con, terminal_encoding::utf8, "\n"), "\n\nRow three\n\n ←[2J•\n");
    // Windows' line end, for every row, the empty ones too.
    EXPECT_EQ(plain_text_screen(con, terminal_encoding::utf8, "\r\n"),
              "\r\n\r\nRow three\r\n\r\n ←[2J•\r\n");
}

TEST(PlainTextScreen, BlankScreenIsEmpty) {
    console con;
    clear_screen(con);
    EXPECT_EQ(plain_text_screen(con, terminal_encoding::utf8, "\n"), "");
    EXPECT_EQ(plain_text_screen(con, terminal_encoding::utf8, "\r\n"), "");
}

}  // namespace
}  // namespace veltrona
