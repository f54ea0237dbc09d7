// The user record: 512 bytes per account, and the fields the program reads from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrona {

inline constexpr std::size_t record_size = 512;
inline constexpr std::size_t name_field_size = 50;
inline constexpr std::size_t billing_field_size = 3;
inline constexpr int billing_class_count = 9;
inline constexpr int flag_byte_count = 4;

// The current record: the one buffer that holds the record read last.
using user_record = std::array<unsigned char, record_size>;

// Bytes 1 to 50: the name, ended by a zero byte when shorter.
inline std::span<const unsigned char, name_field_size> name_field(const user_record& r) {
    return std::span<const unsigned char, name_field_size>(r.data(), name_field_size);
}

// Byte 59.
inline unsigned privilege_level(const user_record& r) { return r[58]; }

// Flag bytes A1 to A4 (k = 0 to 3) at bytes 60, 61, 129 and 130.
inline unsigned char flag_byte(const user_record& r, int k) {
    constexpr std::array<std::size_t, flag_byte_count> offsets{59, 60, 128, 129};
    return r[offsets[static_cast<std::size_t>(k)]];
}

// Billing field of class k + 1 (k = 0 to 8): 3 bytes from byte 387 + 6k.
inline std::span<const unsigned char, billing_field_size> billing_field(const user_record& r,
                                                                        int k) {
    return std::span<const unsigned char, billing_field_size>(
        r.data() + 386 + 6 * static_cast<std::size_t>(k), billing_field_size);
}

}  // namespace veltrona
