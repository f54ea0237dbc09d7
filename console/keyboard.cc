#include "console/keyboard.h"

#include <cstdint>
#include <cstring>

namespace veltrona {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The next poll must ask the system before it answers.
bool must_look(const keyboard& kb) {
    if (!kb.has_read) return true;
    if (!kb.last_read_filled_queue) return false;
    // A full read may have left keys behind in the system: the queue must not run dry
    // while they wait, or a poll would say "no key" with keys waiting.
    if (kb.head == kb.tail) return true;
    // A lone ESC at the end of a full queue may be the head of a sequence that is still
    // in the system: look before calling it Escape.
    return kb.encoding == key_encoding::sequences && kb.tail - kb.head == 1 &&
           kb.queue[kb.head] == escape_code;
}

}  // namespace

decoded_key decode_key(std::span<const unsigned char> pending, key_encoding encoding) {
    if (pending.empty()) return {};
    const unsigned char first = pending[0];
    if (first != escape_code || encoding == key_encoding::one_per_byte) {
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

void open_keyboard(keyboard& kb, int stream, key_encoding encoding) {
    open_keyboard(kb, stream);
    kb.encoding = encoding;
}

void look_for_keys(keyboard& kb) {
    if (!keys_may_come(kb)) return;
    kb.has_read = true;
    if (kb.head > 0) {
        std::memmove(kb.queue.data(), kb.queue.data() + kb.head, kb.tail - kb.head);
        kb.tail -= kb.head;
        kb.head = 0;
    }
    kb.last_read_filled_queue = false;
    if (kb.tail < kb.queue.size()) read_waiting_bytes(kb);
}

std::size_t quiet_polls(const keyboard& kb) {
    if (!keys_may_come(kb)) return SIZE_MAX;
    if (kb.head != kb.tail || must_look(kb)) return 0;
    return SIZE_MAX;
}

key poll_keyboard(keyboard& kb) {
    if (!keys_may_come(kb)) return {};
    if (must_look(kb)) look_for_keys(kb);
    const decoded_key next = decode_key(
        std::span<const unsigned char>(kb.queue.data() + kb.head, kb.tail - kb.head), kb.encoding);
    kb.head += next.length;
    return next.value;
}

}  // namespace veltrona
