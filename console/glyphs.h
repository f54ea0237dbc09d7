// Code page 437: the glyph of every 8-bit character code, as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace veltrona {

// The UTF-8 bytes of the glyph of `code`. Codes 0x20-0x7E are themselves, 0x00 is a
// space, and no result is ever a control character.
std::string_view cp437_glyph(unsigned char code);

// The same glyph as one UTF-16 code unit (every glyph of code page 437 has one).
char16_t cp437_code_point(unsigned char code);

// UTF-8 text as code page 437 bytes, for the screen: each character as the code whose
// glyph it is, a control character as a space, and a character the code page lacks (or
// a byte that is not UTF-8) as "?".
std::string cp437_from_utf8(std::string_view text);

}  // namespace veltrona
