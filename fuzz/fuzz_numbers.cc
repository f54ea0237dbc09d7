// The number formats over the whole 64-bit range, against slow, obvious versions built
// from std::to_string, string edits and 128-bit arithmetic.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format/number.h"

namespace {

void check(bool ok, const char* what, std::uint64_t value, std::string_view got,
           const std::string& wanted) {
    if (ok) return;
    std::fprintf(stderr, "%s(%llu): got \"%.*s\", wanted \"%s\"\n", what,
                 static_cast<unsigned long long>(value), static_cast<int>(got.size()), got.data(),
                 wanted.c_str());
    std::abort();
}

std::string with_commas(std::uint64_t v) {
    std::string digits = std::to_string(v);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// The field right-aligned in `width` positions, or widened behind "%" when too wide.
std::string fit(const std::string& field, std::size_t width) {
    if (field.size() > width) return "%" + field;
    return std::string(width - field.size(), ' ') + field;
}

std::string grouped_reference(std::uint64_t v) { return fit(with_commas(v), 11); }

std::string level_reference(std::uint64_t v) { return " Priv " + fit(std::to_string(v), 3); }

std::string free_reference(std::uint64_t v, int d) {
    const std::string digits = std::to_string(v);
    const auto kept = static_cast<std::size_t>(d);
    if (digits.size() <= kept) return " " + digits + " ";
    // Round half up at the first dropped digit: q = round(v / 10^dropped).
    const std::size_t dropped = digits.size() - kept;
    unsigned __int128 unit = 1;
    for (std::size_t i = 0; i < dropped; ++i) unit *= 10;
    unsigned __int128 q = v / unit;
    if (2 * (v % unit) >= unit) ++q;
    std::size_t exponent = digits.size() - 1;
    std::string mantissa = std::to_string(static_cast<std::uint64_t>(q));
    if (mantissa.size() > kept) {
        mantissa.pop_back();  // 99..9.5 rounded up to 10..0
        ++exponent;
    }
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    std::string text = " ";
    text += mantissa[0];
    if (mantissa.size() > 1) text += "." + mantissa.substr(1);
    return text + "E+" + std::to_string(exponent) + " ";
}

void check_value(std::uint64_t v) {
    const std::string grouped = grouped_reference(v);
    const veltrona::short_text g = veltrona::grouped_count(v);
    check(g.view() == grouped, "grouped_count", v, g.view(), grouped);

    const std::string level = level_reference(v);
    const veltrona::short_text l = veltrona::level_field(v);
    check(l.view() == level, "level_field", v, l.view(), level);

    for (int d : {7, 15}) {
        const std::string free = free_reference(v, d);
        const veltrona::short_text f = veltrona::free_number(v, d);
        check(f.view() == free, d == 7 ? "free_number/7" : "free_number/15", v, f.view(), free);
    }
    const std::string number = free_reference(v, 7).substr(0, free_reference(v, 7).size() - 1);
    const veltrona::short_text n = veltrona::number_text(v);
    check(n.view() == number, "number_text", v, n.view(), number);
}

}  // namespace

// Every 8 bytes are one value (little-endian; a short tail is padded with zeros).
// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at == 0 || at < size; at += 8) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 8 && at + i < size; ++i)
            v |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
        check_value(v);
        // The neighbours of a value reach the carries and the digit-count edges.
        check_value(v - 1);
        check_value(v + 1);
    }
    return 0;
}
