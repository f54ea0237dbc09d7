// A library preloaded into the program by the fault sweep. It counts the program's calls
// of the C library's file, directory and polling functions and makes one chosen call
// fail. Set by the test only, never read by the program:
//   VELTRONA_FAULT="NAME K FAILURE"  the K-th call (from 1) of NAME fails with FAILURE:
//                                    an error number, "short" for a read or write that
//                                    moves only part of its bytes, "zero" for one that
//                                    moves none and reports no error, "pause": the
//                                    call waits at the gate, then goes on as always, or
//                                    "abort": the program crashes in the call, by
//                                    abort(), as a fault of its own would end it;
//   VELTRONA_FAULT_GATE=DIR          for "pause": the call writes "NAME K FD" to
//                                    DIR/reached, then waits until the FIFO DIR/gate is
//                                    opened for writing and closed again;
//   VELTRONA_FAULT_COUNTS=FILE       at exit, "NAME COUNT" lines for every NAME called;
//   VELTRONA_FAULT_PEAK=FILE         at exit, the process's VmPeak line;
//   VELTRONA_FAULT_RECORD=FILE       when the fault is made, "NAME K FD" (FD -1 when the
//                                    call has none);
//   VELTRONA_FAULT_TRACE=FILE        every fsync as "fsync PATH" and every rename as
//                                    "rename FROM TO", in the order they come.
// The glibc spellings of one function (open, open64, __open_2, ...) share one NAME.

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "swept_calls.h"

namespace {

// The swept calls, from their one list.
#define VELTRONA_ID(name, ...) f_##name,
enum function_id { VELTRONA_SWEPT_CALLS(VELTRONA_ID) function_count };
#undef VELTRONA_ID

#define VELTRONA_NAME(name, ...) #name,
constexpr const char* function_names[] = {VELTRONA_SWEPT_CALLS(VELTRONA_NAME)};
#undef VELTRONA_NAME
static_assert(sizeof function_names / sizeof function_names[0] == function_count);

constexpr int short_transfer = VELTRONA_SHORT_TRANSFER;
constexpr int zero_transfer = VELTRONA_ZERO_TRANSFER;
constexpr int pause_call = VELTRONA_PAUSE_CALL;
constexpr int crash_call = VELTRONA_CRASH_CALL;

struct fault_plan {
    bool loaded = false;
    int function = -1;
    long call = 0;
    int failure = 0;  // an error number, or short_transfer
    unsigned long counts[function_count] = {};
};

fault_plan plan;

void* next_symbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::abort();  // nothing to pass the call on to
    }
    return symbol;
}

template <typename F>
F real(F& slot, const char* name) {
    if (slot == nullptr) slot = reinterpret_cast<F>(next_symbol(name));
    return slot;
}

// The real write and open, for the library's own files.
using write_fn = ssize_t (*)(int, const void*, size_t);
using open_fn = int (*)(const char*, int, ...);
using close_fn = int (*)(int);
write_fn real_write_fn = nullptr;
open_fn real_open_fn = nullptr;
close_fn real_close_fn = nullptr;
using read_fn = ssize_t (*)(int, void*, size_t);
read_fn real_read_fn = nullptr;
using readlink_fn = ssize_t (*)(const char*, char*, size_t);
readlink_fn real_readlink_fn = nullptr;

void append_line(const char* file, const char* line) {
    const int fd =
        real(real_open_fn, "open")(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!real(real_write_fn, "write")(fd, line, std::strlen(line));
    real(real_close_fn, "close")(fd);
}

void load_plan() {
    if (plan.loaded) return;
    plan.loaded = true;
    const char* text = std::getenv("VELTRONA_FAULT");
    if (text == nullptr) return;
    char name[64] = {};
    char failure[32] = {};
    if (std::sscanf(text, "%63s %ld %31s", name, &plan.call, failure) != 3) return;
    for (int f = 0; f < function_count; ++f) {
        if (std::strcmp(name, function_names[f]) == 0) plan.function = f;
    }
    if (std::strcmp(failure, "short") == 0)
        plan.failure = short_transfer;
    else if (std::strcmp(failure, "zero") == 0)
        plan.failure = zero_transfer;
    else if (std::strcmp(failure, "pause") == 0)
        plan.failure = pause_call;
    else if (std::strcmp(failure, "abort") == 0)
        plan.failure = crash_call;
    else
        plan.failure = std::atoi(failure);
}

// Waits at the gate: a slow disk, or a call that a signal can meet, on the test's cue.
void pause_at_gate(const char* line) {
    const char* gate = std::getenv("VELTRONA_FAULT_GATE");
    if (gate == nullptr) return;
    const int saved_errno = errno;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/reached", gate);
    append_line(path, line);
    std::snprintf(path, sizeof path, "%s/gate", gate);
    int fd;
    do fd = real(real_open_fn, "open")(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        char buffer[64];
        ssize_t got;
        do got = real(real_read_fn, "read")(fd, buffer, sizeof buffer);
        while (got > 0 || (got < 0 && errno == EINTR));
        real(real_close_fn, "close")(fd);
    }
    errno = saved_errno;
}

// Notes a call in the trace, with the path of its descriptor or its two paths.
void trace(const char* call, int fd, const char* from, const char* to) {
    const char* file = std::getenv("VELTRONA_FAULT_TRACE");
    if (file == nullptr) return;
    const int saved_errno = errno;
    char line[8300];
    if (fd >= 0) {
        char link[64];
        char path[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (real(real_readlink_fn, "readlink")(link, path, sizeof path - 1) < 0)
            std::strcpy(path, "?");
        std::snprintf(line, sizeof line, "%s %s\n", call, path);
    } else {
        std::snprintf(line, sizeof line, "%s %s %s\n", call, from, to);
    }
    append_line(file, line);
    errno = saved_errno;
}

// Counts the call; true when it is the one to fail.
bool strikes(function_id f, int fd) {
    load_plan();
    const unsigned long n = ++plan.counts[f];
    if (f != plan.function || static_cast<long>(n) != plan.call) return false;
    char line[128];
    std::snprintf(line, sizeof line, "%s %lu %d\n", function_names[f], n, fd);
    if (const char* record = std::getenv("VELTRONA_FAULT_RECORD")) append_line(record, line);
    if (plan.failure == crash_call) std::abort();
    if (plan.failure != pause_call) return true;
    pause_at_gate(line);
    return false;
}

// The error of a call that fails; a short transfer or one that moves nothing is not an
// error.
bool fails_with_error() { return plan.failure >= 0; }

bool moves_nothing() { return plan.failure == zero_transfer; }

// The peak of the address space, the largest it has been, as the kernel counts it.
void write_peak(const char* file) {
    const int fd = real(real_open_fn, "open")("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char status[4096] = {};
    const ssize_t got = real(real_read_fn, "read")(fd, status, sizeof status - 1);
    real(real_close_fn, "close")(fd);
    if (got <= 0) return;
    if (char* line = std::strstr(status, "VmPeak:")) {
        if (char* end = std::strchr(line, '\n')) end[1] = '\0';
        append_line(file, line);
    }
}

__attribute__((destructor)) void write_counts() {
    if (const char* peak = std::getenv("VELTRONA_FAULT_PEAK")) write_peak(peak);
    const char* file = std::getenv("VELTRONA_FAULT_COUNTS");
    if (file == nullptr) return;
    for (int f = 0; f < function_count; ++f) {
        if (plan.counts[f] == 0) continue;
        char line[96];
        std::snprintf(line, sizeof line, "%s %lu\n", function_names[f], plan.counts[f]);
        append_line(file, line);
    }
}

template <typename T>
T fail(T result) {
    errno = plan.failure;
    return result;
}

// Part of `size`, for a transfer cut short: at least one byte when there is any.
size_t part_of(size_t size) { return size > 1 ? size / 2 : size; }

mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

}  // namespace

// Each wrapper: count, fail when struck, else pass the call on to the next definition.
#define VELTRONA_REAL(type, name)      \
    static type slot_##name = nullptr; \
    type next_##name = real(slot_##name, #name)

extern "C" {

using open_type = int (*)(const char*, int, ...);
using openat_type = int (*)(int, const char*, int, ...);

#define VELTRONA_OPEN(name)                                             \
    int name(const char* path, int flags, ...) {                        \
        va_list args;                                                   \
        va_start(args, flags);                                          \
        const mode_t mode = mode_argument(flags, args);                 \
        va_end(args);                                                   \
        if (strikes(f_open, -1) && fails_with_error()) return fail(-1); \
        VELTRONA_REAL(open_type, name);                                 \
        return next_##name(path, flags, mode);                          \
    }
VELTRONA_OPEN(open)
VELTRONA_OPEN(open64)

#define VELTRONA_OPEN_2(name)                                           \
    int name(const char* path, int flags) {                             \
        if (strikes(f_open, -1) && fails_with_error()) return fail(-1); \
        using type = int (*)(const char*, int);                         \
        VELTRONA_REAL(type, name);                                      \
        return next_##name(path, flags);                                \
    }
VELTRONA_OPEN_2(__open_2)
VELTRONA_OPEN_2(__open64_2)

#define VELTRONA_OPENAT(name)                                              \
    int name(int dir, const char* path, int flags, ...) {                  \
        va_list args;                                                      \
        va_start(args, flags);                                             \
        const mode_t mode = mode_argument(flags, args);                    \
        va_end(args);                                                      \
        if (strikes(f_openat, dir) && fails_with_error()) return fail(-1); \
        VELTRONA_REAL(openat_type, name);                                  \
        return next_##name(dir, path, flags, mode);                        \
    }
VELTRONA_OPENAT(openat)
VELTRONA_OPENAT(openat64)

ssize_t read(int fd, void* data, size_t size) {
    using type = ssize_t (*)(int, void*, size_t);
    VELTRONA_REAL(type, read);
    if (strikes(f_read, fd)) {
        if (fails_with_error()) return fail(-1);
        if (moves_nothing()) return 0;
        size = part_of(size);
    }
    return next_read(fd, data, size);
}

ssize_t __read_chk(int fd, void* data, size_t size, size_t /*buffer_size*/) {
    return read(fd, data, size);
}

ssize_t write(int fd, const void* data, size_t size) {
    VELTRONA_REAL(write_fn, write);
    if (strikes(f_write, fd)) {
        if (fails_with_error()) return fail(-1);
        if (moves_nothing()) return 0;
        size = part_of(size);
    }
    return next_write(fd, data, size);
}

// The 64 spelling takes a 64-bit offset, which only on 64-bit systems is an off_t.
#define VELTRONA_PWRITE(name, offset_type)                                    \
    ssize_t name(int fd, const void* data, size_t size, offset_type offset) { \
        using type = ssize_t (*)(int, const void*, size_t, offset_type);      \
        VELTRONA_REAL(type, name);                                            \
        if (strikes(f_pwrite, fd)) {                                          \
            if (fails_with_error()) return fail(-1);                          \
            if (moves_nothing()) return 0;                                    \
            size = part_of(size);                                             \
        }                                                                     \
        return next_##name(fd, data, size, offset);                           \
    }
VELTRONA_PWRITE(pwrite, off_t)
VELTRONA_PWRITE(pwrite64, off64_t)

// Linux closes the descriptor even when close reports an error.
int close(int fd) {
    VELTRONA_REAL(close_fn, close);
    const bool struck = strikes(f_close, fd);
    const int result = next_close(fd);
    return struck ? fail(-1) : result;
}

#define VELTRONA_FD_CALL(id, name, params, args, fd) \
    int name params {                                \
        using type = int(*) params;                  \
        if (strikes(id, fd)) return fail(-1);        \
        VELTRONA_REAL(type, name);                   \
        return next_##name args;                     \
    }

VELTRONA_FD_CALL(f_fstat, fstat, (int fd, struct stat* st), (fd, st), fd)
VELTRONA_FD_CALL(f_fstat, fstat64, (int fd, struct stat64* st), (fd, st), fd)
VELTRONA_FD_CALL(f_stat, stat, (const char* path, struct stat* st), (path, st), -1)
VELTRONA_FD_CALL(f_stat, stat64, (const char* path, struct stat64* st), (path, st), -1)
VELTRONA_FD_CALL(f_lstat, lstat, (const char* path, struct stat* st), (path, st), -1)
VELTRONA_FD_CALL(f_lstat, lstat64, (const char* path, struct stat64* st), (path, st), -1)
VELTRONA_FD_CALL(f_fstatat, fstatat, (int dir, const char* path, struct stat* st, int flags),
                 (dir, path, st, flags), dir)
VELTRONA_FD_CALL(f_fstatat, fstatat64, (int dir, const char* path, struct stat64* st, int flags),
                 (dir, path, st, flags), dir)
int fsync(int fd) {
    using type = int (*)(int);
    if (strikes(f_fsync, fd)) return fail(-1);
    VELTRONA_REAL(type, fsync);
    const int result = next_fsync(fd);
    if (result == 0) trace("fsync", fd, nullptr, nullptr);
    return result;
}
VELTRONA_FD_CALL(f_fdatasync, fdatasync, (int fd), (fd), fd)
int rename(const char* from, const char* to) {
    using type = int (*)(const char*, const char*);
    if (strikes(f_rename, -1)) return fail(-1);
    VELTRONA_REAL(type, rename);
    const int result = next_rename(from, to);
    if (result == 0) trace("rename", -1, from, to);
    return result;
}
VELTRONA_FD_CALL(f_renameat, renameat, (int a, const char* from, int b, const char* to),
                 (a, from, b, to), a)
VELTRONA_FD_CALL(f_unlink, unlink, (const char* path), (path), -1)
VELTRONA_FD_CALL(f_unlinkat, unlinkat, (int dir, const char* path, int flags), (dir, path, flags),
                 dir)
VELTRONA_FD_CALL(f_fchmod, fchmod, (int fd, mode_t mode), (fd, mode), fd)
VELTRONA_FD_CALL(f_fchown, fchown, (int fd, uid_t user, gid_t group), (fd, user, group), fd)
VELTRONA_FD_CALL(f_faccessat, faccessat, (int dir, const char* path, int mode, int flags),
                 (dir, path, mode, flags), dir)
VELTRONA_FD_CALL(f_access, access, (const char* path, int mode), (path, mode), -1)
VELTRONA_FD_CALL(f_ftruncate, ftruncate, (int fd, off_t length), (fd, length), fd)
VELTRONA_FD_CALL(f_flock, flock, (int fd, int operation), (fd, operation), fd)
VELTRONA_FD_CALL(f_fallocate, fallocate, (int fd, int mode, off_t at, off_t size),
                 (fd, mode, at, size), fd)
VELTRONA_FD_CALL(f_fallocate, fallocate64, (int fd, int mode, off64_t at, off64_t size),
                 (fd, mode, at, size), fd)
VELTRONA_FD_CALL(f_fsetxattr, fsetxattr,
                 (int fd, const char* name, const void* value, size_t size, int flags),
                 (fd, name, value, size, flags), fd)
VELTRONA_FD_CALL(f_ftruncate, ftruncate64, (int fd, off64_t length), (fd, length), fd)
VELTRONA_FD_CALL(f_fremovexattr, fremovexattr, (int fd, const char* name), (fd, name), fd)

ssize_t readlink(const char* path, char* target, size_t size) {
    if (strikes(f_readlink, -1)) return fail(static_cast<ssize_t>(-1));
    VELTRONA_REAL(readlink_fn, readlink);
    return next_readlink(path, target, size);
}

ssize_t __readlink_chk(const char* path, char* target, size_t size, size_t /*buffer_size*/) {
    return readlink(path, target, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    using type = ssize_t (*)(const char*, const char*, void*, size_t);
    if (strikes(f_lgetxattr, -1)) return fail(static_cast<ssize_t>(-1));
    VELTRONA_REAL(type, lgetxattr);
    return next_lgetxattr(path, name, value, size);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
    using type = int (*)(pollfd*, nfds_t, int);
    if (strikes(f_poll, -1)) return fail(-1);
    VELTRONA_REAL(type, poll);
    return next_poll(fds, count, timeout);
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t /*size*/) {
    return poll(fds, count, timeout);
}

off_t lseek(int fd, off_t offset, int whence) {
    using type = off_t (*)(int, off_t, int);
    if (strikes(f_lseek, fd)) return fail(static_cast<off_t>(-1));
    VELTRONA_REAL(type, lseek);
    return next_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    using type = off64_t (*)(int, off64_t, int);
    if (strikes(f_lseek, fd)) return fail(static_cast<off64_t>(-1));
    VELTRONA_REAL(type, lseek64);
    return next_lseek64(fd, offset, whence);
}

// These two return the error number instead of setting errno.
#define VELTRONA_RETURNS_ERROR(id, name, params, args, fd) \
    int name params {                                      \
        using type = int(*) params;                        \
        if (strikes(id, fd)) return plan.failure;          \
        VELTRONA_REAL(type, name);                         \
        return next_##name args;                           \
    }
VELTRONA_RETURNS_ERROR(f_posix_fadvise, posix_fadvise, (int fd, off_t at, off_t size, int advice),
                       (fd, at, size, advice), fd)
VELTRONA_RETURNS_ERROR(f_posix_fadvise, posix_fadvise64,
                       (int fd, off64_t at, off64_t size, int advice), (fd, at, size, advice), fd)
VELTRONA_RETURNS_ERROR(f_posix_fallocate, posix_fallocate, (int fd, off_t at, off_t size),
                       (fd, at, size), fd)
VELTRONA_RETURNS_ERROR(f_posix_fallocate, posix_fallocate64, (int fd, off64_t at, off64_t size),
                       (fd, at, size), fd)

#define VELTRONA_FCNTL(name)                       \
    int name(int fd, int command, ...) {           \
        va_list args;                              \
        va_start(args, command);                   \
        void* argument = va_arg(args, void*);      \
        va_end(args);                              \
        if (strikes(f_fcntl, fd)) return fail(-1); \
        using type = int (*)(int, int, ...);       \
        VELTRONA_REAL(type, name);                 \
        return next_##name(fd, command, argument); \
    }
VELTRONA_FCNTL(fcntl)
VELTRONA_FCNTL(fcntl64)

DIR* opendir(const char* path) {
    using type = DIR* (*)(const char*);
    if (strikes(f_opendir, -1)) return fail(static_cast<DIR*>(nullptr));
    VELTRONA_REAL(type, opendir);
    return next_opendir(path);
}

DIR* fdopendir(int fd) {
    using type = DIR* (*)(int);
    if (strikes(f_fdopendir, fd)) return fail(static_cast<DIR*>(nullptr));
    VELTRONA_REAL(type, fdopendir);
    return next_fdopendir(fd);
}

#define VELTRONA_READDIR(entry, name)                                          \
    entry* name(DIR* dir) {                                                    \
        using type = entry* (*)(DIR*);                                         \
        if (strikes(f_readdir, -1)) return fail(static_cast<entry*>(nullptr)); \
        VELTRONA_REAL(type, name);                                             \
        return next_##name(dir);                                               \
    }
VELTRONA_READDIR(dirent, readdir)
VELTRONA_READDIR(dirent64, readdir64)

// The stream is freed whatever closedir reports.
int closedir(DIR* dir) {
    using type = int (*)(DIR*);
    VELTRONA_REAL(type, closedir);
    const bool struck = strikes(f_closedir, -1);
    const int result = next_closedir(dir);
    return struck ? fail(-1) : result;
}

}  // extern "C"

#if VELTRONA_FAULT_ALLOCATIONS
// Allocations fail as the system's memory runs out; the memory itself comes from the C
// library's allocator, which frees it as always. Left out where a sanitizer's runtime
// owns the allocator.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* data, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    if (strikes(f_malloc, -1)) return fail(static_cast<void*>(nullptr));
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (strikes(f_malloc, -1)) return fail(static_cast<void*>(nullptr));
    return __libc_calloc(count, size);
}

void* realloc(void* data, size_t size) {
    if (strikes(f_malloc, -1)) return fail(static_cast<void*>(nullptr));
    return __libc_realloc(data, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    if (strikes(f_malloc, -1)) return fail(static_cast<void*>(nullptr));
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    if (strikes(f_malloc, -1)) return fail(static_cast<void*>(nullptr));
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if (strikes(f_malloc, -1)) return ENOMEM;
    *result = __libc_memalign(alignment, size);
    return *result == nullptr ? ENOMEM : 0;
}
}  // extern "C"
#endif
