// A library preloaded into the program to stand for a slow disk: it holds chosen calls
// until the test lets each one go, or makes them take a while. Set by the test only,
// never read by the program:
//   VELTRONA_HOLD_READS=FIFO    each read of the user log (a file named USERLOG.BBS)
//                               first takes one byte from FIFO: the test writes a byte
//                               for each read it lets go;
//   VELTRONA_HOLD_SYNCS=FIFO    the same for each fsync and fdatasync;
//   VELTRONA_SLOW_READS_MS=N    each read of the user log first sleeps N milliseconds;
//   VELTRONA_HELD_NOTES=FILE    a line "read K" or "sync K" when the K-th such call
//                               starts, before it is held.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();  // nothing to pass the call on to
    return reinterpret_cast<F>(symbol);
}

using read_type = ssize_t (*)(int, void*, size_t);
using write_type = ssize_t (*)(int, const void*, size_t);
using open_type = int (*)(const char*, int, ...);

ssize_t real_read(int fd, void* data, size_t size) {
    static const auto call = next<read_type>("read");
    return call(fd, data, size);
}

int real_open(const char* path, int flags, mode_t mode = 0) {
    static const auto call = next<open_type>("open");
    return call(path, flags, mode);
}

int log_fd = -1;  // the user log, once opened
long reads = 0;
long syncs = 0;

bool is_user_log(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, "USERLOG.BBS") == 0;
}

void note(const char* what, long count) {
    const char* file = std::getenv("VELTRONA_HELD_NOTES");
    if (file == nullptr) return;
    const int fd = real_open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %ld\n", what, count);
    static const auto write_call = next<write_type>("write");
    (void)!write_call(fd, line, static_cast<size_t>(length));
    close(fd);
}

// Waits for the test's byte on the FIFO named by `variable`, if it names one.
void hold(const char* variable) {
    const char* fifo = std::getenv(variable);
    if (fifo == nullptr) return;
    const int fd = real_open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    while (real_read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

void before_log_read() {
    note("read", ++reads);
    hold("VELTRONA_HOLD_READS");
    if (const char* ms = std::getenv("VELTRONA_SLOW_READS_MS")) {
        const long wait = std::atol(ms);
        timespec left{wait / 1000, (wait % 1000) * 1'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

void before_sync() {
    note("sync", ++syncs);
    hold("VELTRONA_HOLD_SYNCS");
}

int opened(int fd, const char* path) {
    if (fd >= 0 && is_user_log(path)) log_fd = fd;
    return fd;
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

}  // namespace

extern "C" {

#define VELTRONA_OPEN(name)                              \
    int name(const char* path, int flags, ...) {         \
        va_list args;                                    \
        va_start(args, flags);                           \
        const mode_t mode = mode_argument(flags, args);  \
        va_end(args);                                    \
        static const auto call = next<open_type>(#name); \
        return opened(call(path, flags, mode), path);    \
    }
VELTRONA_OPEN(open)
VELTRONA_OPEN(open64)

#define VELTRONA_OPEN_2(name)                       \
    int name(const char* path, int flags) {         \
        using type = int (*)(const char*, int);     \
        static const auto call = next<type>(#name); \
        return opened(call(path, flags), path);     \
    }
VELTRONA_OPEN_2(__open_2)
VELTRONA_OPEN_2(__open64_2)

#define VELTRONA_OPENAT(name)                              \
    int name(int dir, const char* path, int flags, ...) {  \
        va_list args;                                      \
        va_start(args, flags);                             \
        const mode_t mode = mode_argument(flags, args);    \
        va_end(args);                                      \
        using type = int (*)(int, const char*, int, ...);  \
        static const auto call = next<type>(#name);        \
        return opened(call(dir, path, flags, mode), path); \
    }
VELTRONA_OPENAT(openat)
VELTRONA_OPENAT(openat64)

int close(int fd) {
    using type = int (*)(int);
    static const auto call = next<type>("close");
    if (fd == log_fd) log_fd = -1;
    return call(fd);
}

ssize_t read(int fd, void* data, size_t size) {
    if (fd >= 0 && fd == log_fd) before_log_read();
    return real_read(fd, data, size);
}

ssize_t __read_chk(int fd, void* data, size_t size, size_t /*buffer_size*/) {
    return read(fd, data, size);
}

#define VELTRONA_PREAD(name, offset_type)                               \
    ssize_t name(int fd, void* data, size_t size, offset_type offset) { \
        using type = ssize_t (*)(int, void*, size_t, offset_type);      \
        static const auto call = next<type>(#name);                     \
        if (fd >= 0 && fd == log_fd) before_log_read();                 \
        return call(fd, data, size, offset);                            \
    }
VELTRONA_PREAD(pread, off_t)
VELTRONA_PREAD(pread64, off64_t)

int fsync(int fd) {
    using type = int (*)(int);
    static const auto call = next<type>("fsync");
    before_sync();
    return call(fd);
}

int fdatasync(int fd) {
    using type = int (*)(int);
    static const auto call = next<type>("fdatasync");
    before_sync();
    return call(fd);
}

}  // extern "C"
