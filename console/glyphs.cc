/*
 * Translates between code page 437 bytes, Unicode and the bytes a terminal expects. The two code
 * point tables are the source for glyph tables built at compile time, one per terminal encoding,
 * so drawing a cell is a plain lookup. The way back decodes UTF-8 and searches the upper table.
 */
#include "console/glyphs.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace veltrona {

namespace {

// Code points for 0x00-0x1F (0x00 shown as a space) and 0x7F-0xFF.
constexpr std::array<char16_t, 32> low_glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Indexed by code minus 0x7F, so entry 0 is 0x7F and entry 128 is 0xFF; the order of entries is
// the mapping itself.
constexpr std::array<char16_t, 129> high_glyphs = {
    0x2302,                                                          // 0x7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The encoded bytes of one character; only the first `size` count, and three are enough for a
// char16_t that is not a surrogate.
struct utf8_glyph {
    std::array<char, 3> bytes{};
    std::uint8_t size = 0;
};

// Splits the point into groups of six bits from the low end: 0x00E9 becomes C3 A9, and 0x2502
// becomes E2 94 82.
constexpr utf8_glyph encode(char16_t point) {
    utf8_glyph g;
    if (point < 0x80) {
        g.bytes[0] = static_cast<char>(point);
        g.size = 1;
    } else if (point < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        g.size = 2;
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        g.size = 3;
    }
    return g;
}

// The code must be below 256, or the upper lookup would run past its table. Codes 0x20 to 0x7E are
// their own code points; 0x82 takes entry 3, 0x00E9.
constexpr char16_t code_point_of(unsigned code) {
    if (code < 0x20) return low_glyphs[code];
    if (code >= 0x7F) return high_glyphs[code - 0x7F];
    return static_cast<char16_t>(code);
}

constexpr std::array<utf8_glyph, 256> make_table() {
    std::array<utf8_glyph, 256> table{};
    for (unsigned code = 0; code < 256; ++code) table[code] = encode(code_point_of(code));
    return table;
}

constexpr std::array<utf8_glyph, 256> glyph_table = make_table();

// The ASCII character that stands in for a glyph a character set lacks.
constexpr char stand_in(char16_t point) {
    // The plain horizontal and vertical lines, single and double, must be tested before the range
    // that contains them, or they too would become '+'.
    if (point == 0x2500 || point == 0x2550) return '-';
    if (point == 0x2502 || point == 0x2551) return '|';
    if (point >= 0x2500 && point <= 0x257F) return '+';
    if (point >= 0x2580 && point <= 0x25A0) return '#';  // the blocks, and the square
    return '?';
}

// Latin-1 holds U+00A0-U+00FF as its bytes A0-FF; Latin-9 replaces eight of them.
constexpr bool in_latin9(char16_t point) {
    constexpr std::array<char16_t, 8> replaced = {0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD, 0xBE};
    return std::ranges::none_of(replaced, [point](char16_t r) { return r == point; });
}

// Gives exactly one byte, so a cell keeps its width of one column. Code 0xAC is 0x00BC, for
// example: Latin-1 sends byte BC, while Latin-9 has another character there and gets '?'.
constexpr utf8_glyph eight_bit_glyph(char16_t point, terminal_encoding encoding) {
    const bool own = (point >= 0x20 && point < 0x7F) ||
                     (point >= 0xA0 && point <= 0xFF &&
                      (encoding == terminal_encoding::latin1 ||
                       (encoding == terminal_encoding::latin9 && in_latin9(point))));
    utf8_glyph g;
    g.bytes[0] = static_cast<char>(own ? point : stand_in(point));
    g.size = 1;
    return g;
}

constexpr std::array<utf8_glyph, 256> make_eight_bit_table(terminal_encoding encoding) {
    std::array<utf8_glyph, 256> table{};
    for (unsigned code = 0; code < 256; ++code)
        table[code] = eight_bit_glyph(code_point_of(code), encoding);
    return table;
}

// One table for each encoding, in the order of terminal_encoding.
constexpr std::array<std::array<utf8_glyph, 256>, 4> terminal_tables = {
    glyph_table,
    make_eight_bit_table(terminal_encoding::latin1),
    make_eight_bit_table(terminal_encoding::latin9),
    make_eight_bit_table(terminal_encoding::ascii),
};

// The next character of `text` from `at` on, moving `at` past it; a byte that does not
// start a well-formed UTF-8 character of at most three bytes gives 0xFFFD and is passed
// on its own.
char32_t next_character(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at++);
    if (first < 0x80) return first;
    // Continuation bytes (80-BF) and C0 and C1, which could only start overlong forms, get length
    // 0 and are refused.
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    // `at` is already past the first byte, so only length - 1 more bytes are needed; a character
    // cut off by the end of the text is refused before anything beyond it is read.
    if (length == 0 || at + length - 1 > text.size()) return 0xFFFD;
    // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes and 0x0F for three.
    // E2 94 82 thus starts with 2 and grows to 0x94, then 0x2502.
    char32_t point = first & (0x7F >> length);
    for (std::size_t i = 0; i + 1 < length; ++i) {
        // Returning here leaves `at` just after the first byte, so the bytes that follow are
        // examined again as possible starts.
        if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms and surrogates are not characters.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < least || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0xFFFD;
    at += length - 1;
    return point;
}

}  // namespace

// The view points into a table with static storage, so it stays valid for the whole run.
std::string_view cp437_glyph(unsigned char code) {
    const utf8_glyph& g = glyph_table[code];
    return {g.bytes.data(), g.size};
}

terminal_encoding encoding_named(std::string_view codeset) {
    // Only letters and digits count: "UTF-8", "utf8" and "ISO8859-1" are names in use.
    std::string name;
    // Compares ASCII ranges directly, so the result does not depend on the locale.
    for (const char c : codeset) {
        if (c >= 'A' && c <= 'Z')
            name += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += c;
    }
    if (name == "utf8") return terminal_encoding::utf8;
    if (name == "iso88591") return terminal_encoding::latin1;
    if (name == "iso885915") return terminal_encoding::latin9;
    // Unknown and empty names end up here: plain ASCII is the choice that needs least from the
    // terminal.
    return terminal_encoding::ascii;
}

std::string_view terminal_glyph(unsigned char code, terminal_encoding encoding) {
    // The encoding's numeric value picks the table, so the enumerators and the tables must be kept
    // in the same order.
    const utf8_glyph& g = terminal_tables[static_cast<std::size_t>(encoding)][code];
    return {g.bytes.data(), g.size};
}

char16_t cp437_code_point(unsigned char code) { return code_point_of(code); }

// Yields one code for each decoded character, so the result is never longer than the input in
// bytes.
std::string cp437_from_utf8(std::string_view text) {
    std::string codes;
    codes.reserve(text.size());
    // The loop has no step of its own; next_character moves `at` on by at least one byte, which
    // guarantees an end.
    for (std::size_t at = 0; at < text.size();) {
        const char32_t point = next_character(text, at);
        // Control characters become spaces, so the low picture codes never appear in the result.
        if (point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0)) {
            codes += ' ';
        } else if (point < 0x7F) {
            codes += static_cast<char>(point);
        } else {
            // Stays '?' for characters without an upper code, including the 0xFFFD of malformed
            // input and the pictures found only in low_glyphs.
            char found = '?';
            // Starts at 0x80, so U+2302, the glyph of 0x7F, also gives '?'. U+00E9 is found at
            // 0x82.
            for (unsigned code = 0x80; code < 256; ++code) {
                if (high_glyphs[code - 0x7F] == point) found = static_cast<char>(code);
            }
            codes += found;
        }
    }
    return codes;
}

}  // namespace veltrona
