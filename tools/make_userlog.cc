// make_userlog: writes a sample user log of N records from a fixed seed.
//
//   make_userlog FILE N [SEED]
//
// The same N and SEED always give the same bytes. The records mix the shapes a real
// log holds: names of every length, names with bytes above 127 and control bytes, the
// sysop levels 253 to 255, flag bytes with few and with many distinct values, and
// billing fields of every kind.

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "userlog/record.h"

namespace {

struct random_source {
    std::uint64_t state;

    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    unsigned char byte() { return static_cast<unsigned char>(next()); }
};

constexpr std::array<std::string_view, 16> first_names = {
    "JOHN",      "MARY",        "SYSOP",  "ANN",  "BOB",     "CO-SYSOP", "GUEST", "LINDA",
    "J\x9ARGEN", "FRAN\x80OIS", "ZO\x89", "MIKE", "  GUEST", "THE",      "DR.",   "NEW"};
constexpr std::array<std::string_view, 12> last_names = {
    "SMITH", "BROWN",  "ARBOR",        "MILLER", "M\x9ALLER",          "\x91SIR",
    "USER",  "O'NEIL", "VAN DER BERG", "WIZARD", "\x1B[31mRED\x1B[0m", "BELL\x07"};

void put_name(random_source& rng, veltrona::user_record& r) {
    std::string name;
    switch (rng.below(16)) {
        case 0:
            break;  // empty
        case 1:
            name.assign(50, static_cast<char>('A' + rng.below(26)));
            break;  // full, no zero
        case 2:
            for (int i = 0; i < 50; ++i) name += static_cast<char>(rng.byte() | 1);  // any bytes
            break;
        case 3:
            name = std::string(first_names[rng.below(first_names.size())]) + "   ";
            break;
        default:
            name = std::string(first_names[rng.below(first_names.size())]) + " " +
                   std::string(last_names[rng.below(last_names.size())]);
    }
    if (name.size() > veltrona::name_field_size) name.resize(veltrona::name_field_size);
    std::memcpy(r.data(), name.data(), name.size());
    if (name.size() < veltrona::name_field_size) {
        r[name.size()] = 0;  // bytes after the zero are left as whatever was there
    }
}

unsigned pick_level(random_source& rng) {
    constexpr std::array<unsigned, 10> common = {10, 10, 10, 20, 20, 30, 50, 100, 0, 5};
    const unsigned roll = rng.below(1000);
    if (roll < 3) return 255;
    if (roll < 8) return 254;
    if (roll < 12) return 253;
    if (roll < 20) return rng.below(256);
    return common[rng.below(common.size())];
}

void put_billing(random_source& rng, veltrona::user_record& r, int k) {
    unsigned char* field = r.data() + 386 + 6 * static_cast<std::size_t>(k);
    switch (rng.below(8)) {
        case 0:
            field[0] = rng.byte();
            field[1] = 0;
            field[2] = static_cast<unsigned char>(rng.below(60));
            break;
        case 1:
            field[0] = rng.byte();
            field[1] = rng.byte();
            field[2] = rng.byte();
            break;
        case 2:
            field[0] = 255;
            field[1] = rng.below(2) ? 255 : 0;
            field[2] = 255;
            break;
        default:
            // Most users have no time in most classes; a third byte of 100 or 200 still
            // reads as no time.
            field[0] = field[1] = 0;
            field[2] = static_cast<unsigned char>(rng.below(4) == 0 ? 100 : 0);
    }
}

void make_record(random_source& rng, veltrona::user_record& r) {
    for (auto& b : r) b = rng.byte();  // bytes the program never reads
    put_name(rng, r);
    r[58] = static_cast<unsigned char>(pick_level(rng));
    constexpr std::array<unsigned char, 4> few = {0x00, 0x81, 0x80, 0x00};
    r[59] = few[rng.below(few.size())];  // A1: few values
    r[60] = rng.byte();                  // A2: all values
    r[128] = rng.below(50) == 0 ? static_cast<unsigned char>(1u << rng.below(8)) : 0;  // A3
    r[129] = rng.below(3) == 0 ? static_cast<unsigned char>(rng.below(16)) : 0;        // A4
    for (int k = 0; k < veltrona::billing_class_count; ++k) {
        if (k >= 4 && k != 6) {
            std::memset(r.data() + 386 + 6 * static_cast<std::size_t>(k), 0, 3);  // nobody uses
        } else {
            put_billing(rng, r, k);
        }
    }
}

// A count or a seed: decimal digits only, within 64 bits. strtoull would take "-1" as
// 2^64 - 1 and "zz" as 0.
bool parse_number(std::string_view text, std::uint64_t& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end;
}

int refuse(const char* what, const char* text) {
    std::fprintf(stderr, "make_userlog: the %s '%s' is not a non-negative number\n", what, text);
    std::fprintf(stderr, "usage: make_userlog FILE N [SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: make_userlog FILE N [SEED]\n");
        return 2;
    }
    std::uint64_t count = 0;
    if (!parse_number(argv[2], count)) return refuse("record count", argv[2]);
    std::uint64_t seed = 1987;
    if (argc == 4 && !parse_number(argv[3], seed)) return refuse("seed", argv[3]);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_userlog: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    random_source rng{seed};
    std::vector<unsigned char> block;
    block.reserve(1024 * veltrona::record_size);
    veltrona::user_record record{};
    for (std::uint64_t n = 0; n < count; ++n) {
        make_record(rng, record);
        block.insert(block.end(), record.begin(), record.end());
        if (block.size() == block.capacity() || n + 1 == count) {
            if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
                std::fprintf(stderr, "make_userlog: %s: %s\n", argv[1], std::strerror(errno));
                return 1;
            }
            block.clear();
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "make_userlog: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
