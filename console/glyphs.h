// Code page 437: the glyph of every 8-bit character code, as UTF-8.
#pragma once

#include <string_view>

namespace veltrona {

// The UTF-8 bytes of the glyph of `code`. Codes 0x20-0x7E are themselves, 0x00 is a
// space, and no result is ever a control character.
std::string_view cp437_glyph(unsigned char code);

}  // namespace veltrona
