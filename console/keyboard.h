// The keyboard: standard input's bytes turned into keys, polled without ever waiting.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace veltrona {

inline constexpr unsigned char escape_code = 27;

enum class key_kind : std::uint8_t {
    none,       // no key waiting
    character,  // a key that produces a character code
    special,    // a cursor, function or Alt key: it produces no character
};

struct key {
    key_kind kind = key_kind::none;
    unsigned char code = 0;

    bool operator==(const key&) const = default;
};

// How the queue's bytes are keys. Only a terminal sends a key as a sequence of bytes;
// from a pipe or a file every byte is a key of its own.
enum class key_encoding : std::uint8_t {
    sequences,     // a terminal's: an ESC sequence is one key
    lines,         // a terminal's that edits lines: the same, and ESC before LF is Escape
    one_per_byte,  // every byte is one key (0 produces no character; 27 is Escape)
};

// How long a terminal's lone ESC waits for the rest of a sequence before it is Escape:
// the bytes of one key may come a few milliseconds apart over a slow line or a network.
inline constexpr auto escape_wait = std::chrono::milliseconds(100);

using key_clock = std::chrono::steady_clock;

// The first key of the bytes that have arrived, and how many bytes it takes. In a
// terminal's sequences, ESC "[" and a whole CSI sequence, or ESC "O" and one byte, is one
// special key; so is ESC before either of them (Alt with that key); ESC and any other
// byte but ESC is Alt with that key; a lone ESC, or one before another ESC that starts
// no such sequence, is Escape. While `more_may_come`, bytes that a later byte could still
// make another key (a lone ESC, an unfinished sequence) give no key and take nothing.
// In lines, ESC before LF is Escape, and nothing waits: a line comes whole. Every other
// byte, and one per byte every byte, is the key of its code (0 produces no character).
// Empty input gives no key and takes nothing.
struct decoded_key {
    key value;
    std::size_t length = 0;
};
decoded_key decode_key(std::span<const unsigned char> pending, key_encoding encoding,
                       bool more_may_come = false);

// What the platform's own file keeps of the stream that keys come from.
struct key_source;
struct key_source_deleter {
    void operator()(key_source* source) const;
};

// The keys waiting on one stream. The system is asked on the first poll, and after that
// only by look_for_keys (or when a full read may have left keys behind); between those,
// keys come from the queue.
struct keyboard {
    int stream = -1;  // -1: no keys are taken
    bool is_terminal = false;
    key_encoding encoding = key_encoding::one_per_byte;
    bool at_end = false;
    bool has_read = false;
    bool last_read_filled_queue = false;
    key_clock::time_point last_look{};     // as look_for_keys was told
    key_clock::time_point last_arrival{};  // the last look that found bytes
    std::array<unsigned char, 4096> queue{};
    std::size_t head = 0;
    std::size_t tail = 0;
    std::unique_ptr<key_source, key_source_deleter> source;
};

// Takes keys from `stream` (0 for standard input) by the rule of what it is, unless it
// is a terminal that belongs to another job (a background job must not stop for the
// terminal).
void open_keyboard(keyboard& kb, int stream);

// The same, with the bytes read as `encoding` says whatever the stream is.
void open_keyboard(keyboard& kb, int stream, key_encoding encoding);

// Appends to the queue what the stream has waiting, without waiting, and notes the end
// of input.
void read_waiting_bytes(keyboard& kb);

// False once no key can come any more: no keys are taken, or the input has ended and
// every key that came has been polled.
inline bool keys_may_come(const keyboard& kb) {
    return kb.stream >= 0 && !(kb.at_end && kb.head == kb.tail);
}

// Asks the system, at `now`, for the keys that have arrived since it was last asked;
// never waits. Between looks, the keyboard's time stands still: an ESC from a terminal
// becomes Escape at the first look `escape_wait` after the last bytes came, if no byte
// made it part of a longer key. Bytes found by the first look were typed ahead of it and
// have had their time.
void look_for_keys(keyboard& kb, key_clock::time_point now);

// How many polls from now are sure to return no key: none while a key waits or the next
// poll asks the system itself, and SIZE_MAX otherwise (an ESC that waits for the rest of
// its key included): until look_for_keys, or for ever once no key can come.
std::size_t quiet_polls(const keyboard& kb);

// Removes one key and returns it, or returns no key; never waits.
key poll_keyboard(keyboard& kb);

}  // namespace veltrona
