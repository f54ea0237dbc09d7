// Code page 437: the glyph of every 8-bit character code, as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrona {

// The UTF-8 bytes of the glyph of `code`. Codes 0x20-0x7E are themselves, 0x00 is a
// space, and no result is ever a control character.
std::string_view cp437_glyph(unsigned char code);

// The character sets a terminal may take its output in. Any other is written as ASCII,
// which every terminal reads alike.
enum class terminal_encoding : std::uint8_t { utf8, latin1, latin9, ascii };

// The encoding that a locale's character set name (as nl_langinfo(CODESET) gives it)
// stands for: UTF-8, ISO-8859-1 or ISO-8859-15 in any letter case, with or without the
// hyphens; ASCII for any other name.
terminal_encoding encoding_named(std::string_view codeset);

// The bytes that show the glyph of `code` on a terminal that reads `encoding`: its UTF-8
// form, or the set's own character for it, or else an ASCII stand-in ('-', '|' and '+'
// for the lines and corners of boxes, '#' for blocks, '?' for the rest). Codes 0x20-0x7E
// are themselves and 0x00 is a space in every encoding; no result holds a C0 or C1
// control character or DEL.
std::string_view terminal_glyph(unsigned char code, terminal_encoding encoding);

// The same glyph as one UTF-16 code unit (every glyph of code page 437 has one).
char16_t cp437_code_point(unsigned char code);

// UTF-8 text as code page 437 bytes, for the screen: each character as the code whose
// glyph it is, a control character as a space, and a character the code page lacks (or
// a byte that is not UTF-8) as "?".
std::string cp437_from_utf8(std::string_view text);

}  // namespace veltrona
