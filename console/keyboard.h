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

// The first key of the bytes that have arrived, and how many bytes it takes. ESC "[" and
// a whole CSI sequence, or ESC "O" and one byte, is one special key; ESC and any other
// byte but ESC is Alt with that key; a lone ESC, or one before another ESC, is Escape.
// Every other byte is the key of its code (0 produces no character). Empty input gives
// no key and takes nothing.
struct decoded_key {
    key value;
    std::size_t length = 0;
};
decoded_key decode_key(std::span<const unsigned char> pending);

// How the queue's bytes are keys: as a terminal's byte sequences (decode_key), or one key
// for each byte, where the bytes are not a terminal's (0 is a key that produces no
// character; 27 is Escape).
enum class key_encoding : std::uint8_t { sequences, one_per_byte };

// What the platform's own file keeps of the stream that keys come from.
struct key_source;
struct key_source_deleter {
    void operator()(key_source* source) const;
};

// The keys waiting on one standard stream. The system is asked at most about once a
// millisecond (and on the very first poll); between reads keys come from the queue.
struct keyboard {
    int stream = -1;  // -1: no keys are taken
    bool is_terminal = false;
    key_encoding encoding = key_encoding::sequences;
    bool at_end = false;
    bool has_read = false;
    bool last_read_filled_queue = false;
    std::uint32_t polls_since_clock = 0;
    std::chrono::steady_clock::time_point last_read{};
    std::array<unsigned char, 4096> queue{};
    std::size_t head = 0;
    std::size_t tail = 0;
    std::unique_ptr<key_source, key_source_deleter> source;
};

// Takes keys from `stream` (0 for standard input), unless it is a terminal that belongs
// to another job (a background job must not stop for the terminal).
void open_keyboard(keyboard& kb, int stream);

// Appends to the queue what the stream has waiting, without waiting, and notes the end
// of input.
void read_waiting_bytes(keyboard& kb);

// False once no key can come any more: no keys are taken, or the input has ended and
// every key that came has been polled.
inline bool keys_may_come(const keyboard& kb) {
    return kb.stream >= 0 && !(kb.at_end && kb.head == kb.tail);
}

// How many polls from now are sure to return no key: none while a key waits or the
// system is due to be asked, the polls until the system is next asked otherwise, and
// SIZE_MAX once no key can come.
std::size_t quiet_polls(const keyboard& kb);

// Counts `count` polls, no more than quiet_polls, as made.
void pass_quiet_polls(keyboard& kb, std::size_t count);

// Removes one key and returns it, or returns no key; never waits.
key poll_keyboard(keyboard& kb);

}  // namespace veltrona
