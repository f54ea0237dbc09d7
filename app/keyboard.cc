/*
 * Polls a descriptor for keys without waiting and decodes the bytes. poll_keyboard asks
 * due_for_read whether the system is worth a call, lets read_waiting_bytes top up the queue, and
 * takes one key off its front with decode_key. Unread bytes lie from head up to tail.
 * open_keyboard resets all this state.
 */
#include "app/keyboard.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace veltrona {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

constexpr std::uint32_t polls_per_clock_check = 64;
constexpr long read_interval_ns = 1'000'000;

bool due_for_read(keyboard& kb) {
    if (!kb.has_read) return true;
    if (kb.at_end) return false;
    // A lone ESC at the end of a full queue may be the head of a sequence that is still
    // in the system: look before calling it Escape.
    if (kb.last_read_filled_queue && kb.tail - kb.head == 1 && kb.queue[kb.head] == escape_code)
        return true;
    // Most polls only count: the clock is read at every 64th, and the system is asked only if a
    // millisecond has passed since the last read.
    if (++kb.polls_since_clock < polls_per_clock_check) return false;
    kb.polls_since_clock = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (now.tv_sec - kb.last_read.tv_sec) * 1'000'000'000LL + (now.tv_nsec - kb.last_read.tv_nsec);
    return elapsed >= read_interval_ns;
}

void read_waiting_bytes(keyboard& kb) {
    kb.has_read = true;
    clock_gettime(CLOCK_MONOTONIC, &kb.last_read);
    if (kb.head == kb.tail) kb.head = kb.tail = 0;
    // Unread bytes move to the front so that the free room is one piece behind them.
    if (kb.head > 0) {
        std::memmove(kb.queue.data(), kb.queue.data() + kb.head, kb.tail - kb.head);
        kb.tail -= kb.head;
        kb.head = 0;
    }
    const std::size_t room = kb.queue.size() - kb.tail;
    kb.last_read_filled_queue = false;
    // A read into no room would return 0, which below counts as the end of input when this is no
    // terminal.
    if (room == 0) return;

    pollfd p{kb.fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;
    // A hangup with POLLIN also set still has bytes to fetch, so the end is noted only once
    // nothing is readable.
    if ((p.revents & POLLNVAL) || ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))) {
        kb.at_end = true;
        return;
    }
    ssize_t got;
    do got = read(kb.fd, kb.queue.data() + kb.tail, room);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        kb.tail += static_cast<std::size_t>(got);
        kb.last_read_filled_queue = static_cast<std::size_t>(got) == room;
    } else if ((got == 0 && !kb.is_terminal) || (got < 0 && errno != EAGAIN)) {
        kb.at_end = true;  // end of input, or input that cannot be read
    }
}

}  // namespace

// Decodes the first key and the number of bytes it takes. ESC [ 1 ; 5 A gives a special key with
// code 'A' and length 6. A sequence without its final byte falls through to the last return: code
// '[' and length 2, the rest being decoded as later keys.
decoded_key decode_key(std::span<const unsigned char> pending) {
    if (pending.empty()) return {};
    const unsigned char first = pending[0];
    if (first != escape_code) {
        return {{first == 0 ? key_kind::special : key_kind::character, first}, 1};
    }
    // Of two ESC bytes only the first is consumed; the second may begin a sequence of its own.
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

void open_keyboard(keyboard& kb, int fd) {
    kb = keyboard{};
    kb.is_terminal = isatty(fd) == 1;
    // Reading the terminal from a background process group would raise SIGTTIN, which by default
    // stops the process, so fd is not set.
    if (kb.is_terminal && tcgetpgrp(fd) != getpgrp()) return;
    kb.fd = fd;
}

key poll_keyboard(keyboard& kb) {
    // Bytes queued before the end of input are still delivered, so at_end alone does not stop the
    // keys.
    if (kb.fd < 0 || (kb.at_end && kb.head == kb.tail)) return {};  // nothing more can come
    if (due_for_read(kb)) read_waiting_bytes(kb);
    const decoded_key next =
        decode_key(std::span<const unsigned char>(kb.queue.data() + kb.head, kb.tail - kb.head));
    kb.head += next.length;
    return next.value;
}

}  // namespace veltrona
