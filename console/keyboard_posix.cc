#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "console/keyboard.h"
#include "sys/retry.h"

namespace veltrona {

struct key_source {};
void key_source_deleter::operator()(key_source* source) const { delete source; }

void open_keyboard(keyboard& kb, int stream) {
    kb = keyboard{};
    kb.is_terminal = isatty(stream) == 1;
    kb.encoding = kb.is_terminal ? key_encoding::sequences : key_encoding::one_per_byte;
    // A terminal that is not our controlling one has no foreground job to lose.
    const pid_t owner = kb.is_terminal ? tcgetpgrp(stream) : -1;
    if (owner >= 0 && owner != getpgrp()) return;
    kb.stream = stream;
}

void read_waiting_bytes(keyboard& kb) {
    pollfd p{kb.stream, POLLIN, 0};
    const int ready = retry_interrupted([&] { return poll(&p, 1, 0); });
    if (ready <= 0) return;  // nothing waiting, or nothing that can tell: no key
    if ((p.revents & POLLNVAL) || ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))) {
        kb.at_end = true;
        return;
    }
    const std::size_t room = kb.queue.size() - kb.tail;
    const ssize_t got =
        retry_interrupted([&] { return read(kb.stream, kb.queue.data() + kb.tail, room); });
    if (got > 0) {
        kb.tail += static_cast<std::size_t>(got);
        kb.last_read_filled_queue = static_cast<std::size_t>(got) == room;
    } else if ((got == 0 && !kb.is_terminal) || (got < 0 && errno != EAGAIN)) {
        kb.at_end = true;  // end of input, or input that cannot be read
    }
}

}  // namespace veltrona
