// The calls the fault sweep fails, in one list: the preloaded library's counters and
// names (tests/fault_injection.cc) and the sweep's failures for each call
// (tests/fault_sweep_test.cc) are made from it. One line per call: the name the sweep
// knows it by (the C library's spellings of it, open64 or __open_2, share the name), then
// the failures tried: the hard errors that fit it, EINTR where the call can be
// interrupted, and short or zero transfers for the calls that move bytes. A call added
// here needs its wrapper in the library, which counts it under f_NAME; the program's
// imports are checked against the library's wrappers (tools/check_imports.sh).
#pragma once

#include <cerrno>

// A read or write that moves only part of its bytes; one that moves none and reports no
// error; a call that waits at the gate, then goes on as always; a call in which the
// program crashes.
#define VELTRONA_SHORT_TRANSFER (-1)
#define VELTRONA_ZERO_TRANSFER (-2)
#define VELTRONA_PAUSE_CALL (-3)
#define VELTRONA_CRASH_CALL (-4)

// X(NAME, FAILURE...)
#define VELTRONA_SWEPT_CALLS(X)                                                    \
    X(open, EACCES, EPERM, EMFILE, ENOSPC, EIO, EINTR)                             \
    X(openat, EACCES, EPERM, EMFILE, ENOSPC, EIO, EINTR)                           \
    X(read, EIO, EINTR, VELTRONA_SHORT_TRANSFER)                                   \
    X(write, EIO, ENOSPC, EINTR, VELTRONA_SHORT_TRANSFER, VELTRONA_ZERO_TRANSFER)  \
    X(pwrite, EIO, ENOSPC, EINTR, VELTRONA_SHORT_TRANSFER, VELTRONA_ZERO_TRANSFER) \
    X(close, EIO, EINTR)                                                           \
    X(fstat, EIO)                                                                  \
    X(stat, EACCES, EIO)                                                           \
    X(lstat, EACCES, EIO)                                                          \
    X(readlink, EACCES, EIO)                                                       \
    X(fstatat, EACCES, EIO)                                                        \
    X(fsync, EIO, ENOSPC, EINTR)                                                   \
    X(fdatasync, EIO, ENOSPC, EINTR)                                               \
    X(rename, EACCES, EPERM, ENOSPC, EIO)                                          \
    X(renameat, EACCES, EPERM, ENOSPC, EIO)                                        \
    X(unlink, EACCES, EPERM, EIO)                                                  \
    X(unlinkat, EACCES, EPERM, EIO)                                                \
    X(fchmod, EPERM, EIO)                                                          \
    X(fchown, EPERM, EIO)                                                          \
    X(faccessat, EACCES, EIO)                                                      \
    X(access, EACCES, EIO)                                                         \
    X(opendir, EACCES, EMFILE)                                                     \
    X(fdopendir, EACCES, EMFILE)                                                   \
    X(readdir, EIO)                                                                \
    X(closedir, EIO)                                                               \
    X(poll, ENOMEM, EINTR)                                                         \
    X(fcntl, EPERM, EINTR)                                                         \
    X(flock, EWOULDBLOCK, ENOLCK, EINTR)                                           \
    X(posix_fadvise, EINVAL)                                                       \
    X(posix_fallocate, ENOSPC, EIO, EFBIG, EOPNOTSUPP, EINTR)                      \
    X(ftruncate, EIO, EPERM, EFBIG, EINTR)                                         \
    X(lseek, ESPIPE)                                                               \
    X(fallocate, ENOSPC, EIO, EFBIG, EOPNOTSUPP, EINTR)                            \
    X(lgetxattr, EIO, ENODATA, ENOTSUP)                                            \
    X(fsetxattr, EPERM, EIO, ENOSPC)                                               \
    X(fremovexattr, EPERM, EIO)                                                    \
    X(malloc, ENOMEM)
