// The key byte stream: decode_key by the terminal's rule over every input, with all of it
// come, then the same bytes through poll_keyboard on a pipe read by that rule, which must
// give the same keys in the same order; and by the rule of pipes and files, one key per
// byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <unistd.h>

#include "console/keyboard.h"

namespace {

void require(bool ok, const char* what, std::size_t at) {
    if (ok) return;
    std::fprintf(stderr, "%s (at byte %zu)\n", what, at);
    std::abort();
}

// The length of the whole CSI or SS3 sequence that `bytes` start with, or 0: ESC "["
// with parameter and intermediate bytes and a final byte, or ESC "O" and a byte but ESC.
std::size_t whole_sequence(std::span<const unsigned char> bytes) {
    if (bytes.size() < 3 || bytes[0] != veltrona::escape_code) return 0;
    if (bytes[1] == 'O') return bytes[2] != veltrona::escape_code ? 3 : 0;
    if (bytes[1] != '[') return 0;
    std::size_t i = 2;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    return i < bytes.size() && bytes[i] >= 0x40 && bytes[i] <= 0x7E ? i + 1 : 0;
}

// Decodes the whole stream, checking each step against the key rules.
std::vector<veltrona::key> decode_all(std::span<const unsigned char> bytes) {
    using veltrona::escape_code;
    using veltrona::key_kind;
    std::vector<veltrona::key> keys;
    constexpr auto rule = veltrona::key_encoding::sequences;
    require(veltrona::decode_key({}, rule).length == 0, "empty input takes bytes", 0);
    require(veltrona::decode_key({}, rule).value.kind == key_kind::none, "empty input gives a key",
            0);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::span<const unsigned char> rest = bytes.subspan(at);
        const veltrona::decoded_key k = veltrona::decode_key(rest, rule);
        const veltrona::decoded_key byte =
            veltrona::decode_key(rest, veltrona::key_encoding::one_per_byte);
        require(byte.length == 1 && byte.value.code == rest[0], "a byte is not one key", at);
        require(k.length >= 1, "no progress", at);
        require(k.length <= rest.size(), "took more than the input", at);
        require(k.value.kind != key_kind::none, "bytes but no key", at);
        // ESC before ESC is Escape unless the second starts a whole sequence: that is
        // Alt with the sequence's key.
        const std::size_t alt_length =
            rest.size() > 1 && rest[0] == escape_code ? whole_sequence(rest.subspan(1)) : 0;
        const bool lone_escape = rest[0] == escape_code &&
                                 (rest.size() == 1 || (rest[1] == escape_code && alt_length == 0));
        const bool is_escape = k.value.kind == key_kind::character && k.value.code == escape_code;
        require(is_escape == lone_escape, "Escape other than a lone ESC or ESC before ESC", at);
        if (rest[0] != escape_code) {
            require(k.length == 1, "a plain byte took more than itself", at);
            require(k.value.code == rest[0], "a plain byte changed its code", at);
            require((k.value.kind == key_kind::special) == (rest[0] == 0),
                    "only byte 0 is a key without a character", at);
        } else if (!lone_escape) {
            require(k.length >= 2 && k.value.kind == key_kind::special,
                    "an ESC sequence is not one special key", at);
            if (alt_length > 0)
                require(k.length == alt_length + 1, "Alt with a sequence is not one key", at);
            // A sequence never swallows an ESC that starts the next key.
            for (std::size_t i = alt_length > 0 ? 2 : 1; i < k.length; ++i)
                require(rest[i] != escape_code, "a sequence swallowed an ESC", at + i);
        }
        keys.push_back(k.value);
        at += k.length;
    }
    return keys;
}

veltrona::keyboard kb;  // 4 KiB queue: kept off the stack

// The bytes written to a pipe, then polled: one key per poll, in the decoded order, and
// no key once they are all taken. The first look reads the whole input at once, since
// it fits the queue.
void compare_with_pipe(std::span<const unsigned char> bytes,
                       const std::vector<veltrona::key>& expected) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    close(fds[1]);
    veltrona::open_keyboard(kb, fds[0], veltrona::key_encoding::sequences);
    // Every byte has come at the first look, and the second finds the end of the input:
    // nothing is left to wait for.
    const veltrona::key_clock::time_point typed{};
    veltrona::look_for_keys(kb, typed);
    veltrona::look_for_keys(kb, typed + veltrona::escape_wait);
    for (std::size_t i = 0; i < expected.size(); ++i)
        require(veltrona::poll_keyboard(kb) == expected[i], "the pipe gave another key", i);
    require(veltrona::poll_keyboard(kb).kind == veltrona::key_kind::none,
            "the pipe gave more keys than the bytes hold", expected.size());
    close(fds[0]);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    const std::vector<veltrona::key> keys = decode_all(bytes);
    // One read takes the whole input while it fits the keyboard's queue; longer input
    // is read in pieces, and a sequence split between two reads may decode otherwise.
    if (size <= kb.queue.size()) compare_with_pipe(bytes, keys);
    return 0;
}
