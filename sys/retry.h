// The one retry of a system call that a signal interrupted (POSIX).
#pragma once

#include <cerrno>

namespace veltrona {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns that.
template <typename Call>
auto retry_interrupted(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR) result = call();
    return result;
}

}  // namespace veltrona
