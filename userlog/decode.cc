/*
 * Turns raw record bytes into display text, holding no state and leaving the input untouched.
 */
#include "userlog/decode.h"

#include <cstring>

namespace veltrona {

flag_mask_text flag_mask(unsigned char flag_byte) {
    flag_mask_text mask;
    // Column j shows bit 7 - j, so 0x81 gives X......X.
    for (std::size_t j = 0; j < mask.size(); ++j) mask[j] = (flag_byte >> (7 - j)) & 1 ? 'X' : '.';
    return mask;
}

name_text_bytes name_text(std::span<const unsigned char, name_field_size> field) {
    name_text_bytes text;
    // Spaces go in first, so whatever the copy below does not reach is already padding; a leading
    // zero byte gives all spaces.
    text.fill(' ');
    const void* zero = std::memchr(field.data(), 0, field.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field.data())
             : field.size();
    std::memcpy(text.data(), field.data(), length);
    return text;
}

short_text time_text(std::span<const unsigned char, billing_field_size> field) {
    // The host keeps the hours in base 255, so 255,b and 0,b+1 are the same time.
    const unsigned hours = field[0] + 255u * field[1];
    // Nothing carries into the hours: bytes 5, 1, 137 give 260 hours and 37 minutes, and a third
    // byte of 75 stays 75.
    const unsigned minutes = field[2] % 100u;
    short_text text = number_text(hours);
    const char clock[] = {':', static_cast<char>('0' + minutes / 10),
                          static_cast<char>('0' + minutes % 10)};
    text.append({clock, sizeof clock});
    return text;
}

}  // namespace veltrona
