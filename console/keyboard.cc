#include "console/keyboard.h"

#include <cstdint>
#include <cstring>

namespace veltrona {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

constexpr std::uint32_t polls_per_clock_check = 64;
constexpr auto read_interval = std::chrono::milliseconds(1);

bool due_for_read(keyboard& kb) {
    if (!kb.has_read) return true;
    if (kb.at_end) return false;
    // A full read may have left keys behind in the system: the queue must not run dry
    // while they wait, or a poll would say "no key" with keys waiting.
    if (kb.last_read_filled_queue && kb.head == kb.tail) return true;
    // A lone ESC at the end of a full queue may be the head of a sequence that is still
    // in the system: look before calling it Escape.
    if (kb.last_read_filled_queue && kb.tail - kb.head == 1 && kb.queue[kb.head] == escape_code)
        return true;
    if (++kb.polls_since_clock < polls_per_clock_check) return false;
    kb.polls_since_clock = 0;
    return std::chrono::steady_clock::now() - kb.last_read >= read_interval;
}

void refill(keyboard& kb) {
    kb.has_read = true;
    kb.last_read = std::chrono::steady_clock::now();
    if (kb.head > 0) {
        std::memmove(kb.queue.data(), kb.queue.data() + kb.head, kb.tail - kb.head);
        kb.tail -= kb.head;
        kb.head = 0;
    }
    kb.last_read_filled_queue = false;
    if (kb.tail < kb.queue.size()) read_waiting_bytes(kb);
}

decoded_key decode_byte(std::span<const unsigned char> pending) {
    if (pending.empty()) return {};
    return {{pending[0] == 0 ? key_kind::special : key_kind::character, pending[0]}, 1};
}

}  // namespace

decoded_key decode_key(std::span<const unsigned char> pending) {
    if (pending.empty()) return {};
    const unsigned char first = pending[0];
    if (first != escape_code) {
        return {{first == 0 ? key_kind::special : key_kind::character, first}, 1};
    }
    if (pending.size() == 1 || pending[1] == escape_code) {
        return {{key_kind::character, escape_code}, 1};
    }
    if (pending[1] == '[') {
        std::size_t i = 2;
        while (i < pending.size() && in_range(pending[i], 0x30, 0x3F)) ++i;
        while (i < pending.size() && in_range(pending[i], 0x20, 0x2F)) ++i;
        if (i < pending.size() && in_range(pending[i], 0x40, 0x7E)) {
            return {{key_kind::special, pending[i]}, i + 1};
        }
    } else if (pending[1] == 'O' && pending.size() > 2 && pending[2] != escape_code) {
        return {{key_kind::special, pending[2]}, 3};
    }
    return {{key_kind::special, pending[1]}, 2};
}

std::size_t quiet_polls(const keyboard& kb) {
    if (!keys_may_come(kb)) return SIZE_MAX;
    if (kb.head != kb.tail || !kb.has_read || kb.last_read_filled_queue) return 0;
    return polls_per_clock_check - 1 - kb.polls_since_clock;
}

void pass_quiet_polls(keyboard& kb, std::size_t count) {
    if (keys_may_come(kb)) kb.polls_since_clock += static_cast<std::uint32_t>(count);
}

key poll_keyboard(keyboard& kb) {
    if (!keys_may_come(kb)) return {};
    if (due_for_read(kb)) refill(kb);
    const std::span<const unsigned char> pending(kb.queue.data() + kb.head, kb.tail - kb.head);
    const decoded_key next =
        kb.encoding == key_encoding::sequences ? decode_key(pending) : decode_byte(pending);
    kb.head += next.length;
    return next.value;
}

}  // namespace veltrona
