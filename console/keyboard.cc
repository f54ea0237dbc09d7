#include "console/keyboard.h"

#include <cstdint>
#include <cstring>

namespace veltrona {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// A CSI or SS3 sequence at the start of bytes that begin with ESC: its length and final
// byte when it is complete there, or whether the bytes end inside one.
struct sequence_found {
    std::size_t length = 0;  // 0: none is complete
    unsigned char final_byte = 0;
    bool unfinished = false;
};

sequence_found find_sequence(std::span<const unsigned char> bytes) {
    if (bytes.size() < 2) return {.unfinished = true};
    if (bytes[1] == '[') {
        std::size_t i = 2;
        while (i < bytes.size() && in_range(bytes[i], 0x30, 0x3F)) ++i;
        while (i < bytes.size() && in_range(bytes[i], 0x20, 0x2F)) ++i;
        if (i == bytes.size()) return {.unfinished = true};
        if (in_range(bytes[i], 0x40, 0x7E)) return {i + 1, bytes[i]};
    } else if (bytes[1] == 'O') {
        if (bytes.size() == 2) return {.unfinished = true};
        if (bytes[2] != escape_code) return {3, bytes[2]};
    }
    return {};
}

// A terminal's ESC may still be the start of a longer key: the input goes on, and its
// last bytes came less than a moment before the last look.
bool rest_may_come(const keyboard& kb) {
    return kb.encoding == key_encoding::sequences && !kb.at_end &&
           kb.last_look - kb.last_arrival < escape_wait;
}

std::span<const unsigned char> pending_bytes(const keyboard& kb) {
    return {kb.queue.data() + kb.head, kb.tail - kb.head};
}

// The bytes waiting could be the start of a longer key, if `more` may still come.
bool key_unfinished(const keyboard& kb, bool more) {
    return kb.head != kb.tail && decode_key(pending_bytes(kb), kb.encoding, more).length == 0;
}

// The bytes waiting are the start of a key that later bytes decide.
bool waits_for_more(const keyboard& kb) { return key_unfinished(kb, rest_may_come(kb)); }

// The next poll must ask the system before it answers.
bool must_look(const keyboard& kb) {
    if (!kb.has_read) return true;
    if (!kb.last_read_filled_queue) return false;
    // A full read may have left keys behind in the system: the queue must not run dry
    // while they wait, or a poll would say "no key" with keys waiting; nor may the start
    // of a key at its end be decided before the bytes already there are read.
    return kb.head == kb.tail || key_unfinished(kb, kb.encoding == key_encoding::sequences);
}

// Reads what has arrived, as of the time of the last look.
void read_at_last_look(keyboard& kb) {
    if (!keys_may_come(kb)) return;
    const bool first = !kb.has_read;
    kb.has_read = true;
    if (kb.head > 0) {
        std::memmove(kb.queue.data(), kb.queue.data() + kb.head, kb.tail - kb.head);
        kb.tail -= kb.head;
        kb.head = 0;
    }
    kb.last_read_filled_queue = false;
    const std::size_t before = kb.tail;
    if (kb.tail < kb.queue.size()) read_waiting_bytes(kb);
    // Keys typed before the first look have had their time: an Escape typed ahead of
    // the scan counts at once.
    if (kb.tail != before) kb.last_arrival = first ? kb.last_look - escape_wait : kb.last_look;
}

}  // namespace

decoded_key decode_key(std::span<const unsigned char> pending, key_encoding encoding,
                       bool more_may_come) {
    if (pending.empty()) return {};
    const unsigned char first = pending[0];
    if (first != escape_code || encoding == key_encoding::one_per_byte) {
        return {{first == 0 ? key_kind::special : key_kind::character, first}, 1};
    }
    const bool waits = more_may_come && encoding == key_encoding::sequences;
    constexpr decoded_key escape_key{{key_kind::character, escape_code}, 1};
    if (pending.size() == 1) return waits ? decoded_key{} : escape_key;
    if (encoding == key_encoding::lines && pending[1] == '\n') return escape_key;
    if (pending[1] == escape_code) {
        // ESC before a whole sequence is that key with Alt, as urxvt and PuTTY send it.
        const sequence_found alt = find_sequence(pending.subspan(1));
        if (alt.length > 0) return {{key_kind::special, alt.final_byte}, alt.length + 1};
        return alt.unfinished && waits ? decoded_key{} : escape_key;
    }
    const sequence_found found = find_sequence(pending);
    if (found.length > 0) return {{key_kind::special, found.final_byte}, found.length};
    if (found.unfinished && waits) return {};
    return {{key_kind::special, pending[1]}, 2};
}

void open_keyboard(keyboard& kb, int stream, key_encoding encoding) {
    open_keyboard(kb, stream);
    kb.encoding = encoding;
}

void look_for_keys(keyboard& kb, key_clock::time_point now) {
    kb.last_look = now;
    read_at_last_look(kb);
}

std::size_t quiet_polls(const keyboard& kb) {
    if (!keys_may_come(kb)) return SIZE_MAX;
    if (must_look(kb)) return 0;
    if (kb.head != kb.tail && !waits_for_more(kb)) return 0;
    return SIZE_MAX;
}

key poll_keyboard(keyboard& kb) {
    if (!keys_may_come(kb)) return {};
    if (must_look(kb)) read_at_last_look(kb);
    const decoded_key next = decode_key(pending_bytes(kb), kb.encoding, rest_may_come(kb));
    kb.head += next.length;
    return next.value;
}

}  // namespace veltrona
