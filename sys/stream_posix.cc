/*
 * Treats a stream number as the POSIX descriptor itself and answers questions about it from isatty
 * and stat data, where a failed query counts as no.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/files.h"
#include "sys/retry.h"
#include "sys/stream.h"

namespace veltrona {

status keep_standard_streams_open() {
    // Goes upward so that lower numbers are already taken: with 0 and 2 closed, the first open
    // yields 0 and the next yields 2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (retry_interrupted([&] { return fcntl(fd, F_GETFD); }) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one; anything else would be a stray.
        file opened(retry_interrupted(
            [&] { return open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY); }));
        if (!opened.is_open()) return last_error("/dev/null", failed_step::opening);
        if (opened.native() == fd) (void)opened.release();
    }
    return {};
}

bool is_terminal(int stream) { return isatty(stream) == 1; }

bool same_terminal(int stream, int other) {
    struct stat first {
    }, second{};
    return is_terminal(stream) && is_terminal(other) && fstat(stream, &first) == 0 &&
           fstat(other, &second) == 0 && first.st_rdev == second.st_rdev;
}

bool stream_is_file(int stream, const std::string& name) {
    struct stat written {
    }, named{};
    // Inode numbers are unique only within one device, so both must match; stat follows links, and
    // a missing name gives false.
    return fstat(stream, &written) == 0 && stat(name.c_str(), &named) == 0 &&
           written.st_dev == named.st_dev && written.st_ino == named.st_ino;
}

status write_stream(int stream, std::string_view bytes) { return write_all(stream, bytes, {}); }

}  // namespace veltrona
