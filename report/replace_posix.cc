#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "report/writer.h"
#include "sys/file.h"
#include "sys/retry.h"

namespace veltrona {

namespace {

int descriptor(const file& f) { return static_cast<int>(f.native()); }

// Returns 0, or the error number; the file is closed either way.
int close_descriptor(file& f) {
    const status closed = close_file(f);
    return closed ? 0 : closed.error().number;
}

// Creates a new, unused file beside `name`; with errno set when none can be made. Mode
// 0666 lets the umask decide, as it would for a file created under the report's own name.
file create_temporary(const std::string& name, std::string& temporary) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t base = name.rfind('/') + 1;  // 0 for a name without a folder
        temporary =
            name.substr(0, base) + "." + name.substr(base) + "." + std::to_string(seed >> 40);
        file f(retry_interrupted([&] {
            return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        }));
        if (f.is_open() || errno != EEXIST) return f;
    }
    errno = EEXIST;
    return {};
}

// Returns 0 or the error number.
int sync_file(const file& f) {
    return retry_interrupted([&] { return fsync(descriptor(f)); }) == 0 ? 0 : errno;
}

// The folder that holds `name`, so that the rename is on disk too.
int sync_directory(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    file dir(retry_interrupted(
        [&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir.is_open()) return errno;
    int error = sync_file(dir);
    // Some file systems cannot sync a directory; the rename has happened all the same.
    if (error == EINVAL || error == EROFS) error = 0;
    const int close_error = close_descriptor(dir);
    return error != 0 ? error : close_error;
}

// Writes all of `data` at `offset`, counting the bytes in `done`; returns 0 or the error
// number.
int write_all_at(const file& f, std::string_view data, off_t offset, std::size_t& done) {
    done = 0;
    const status written =
        veltrona::write_all_at(f, data, static_cast<std::uint64_t>(offset), {}, &done);
    return written ? 0 : written.error().number;
}

// Returns 0 or the error number.
int set_length(const file& f, off_t length) {
    return retry_interrupted([&] { return ftruncate(descriptor(f), length); }) == 0 ? 0 : errno;
}

// Returns 0 or the error number; EOPNOTSUPP when the system cannot reserve here.
int reserve(const file& f, off_t length) {
    int error;
    do error = posix_fallocate(descriptor(f), 0, length);
    while (error == EINTR);  // it returns the error rather than setting errno
    return error;
}

// For a directory that takes no new file: the report rewritten where it stands, as
// writing it under its own name would. The new length is reserved first, so that a full
// disk or a file-size limit fails while every byte of the earlier report is in place; the
// bytes past the old end go before those over it, which also keeps the earlier report
// where the file system can reserve nothing. Only a write that fails after the first
// byte over the earlier report leaves a report that is neither.
int rewrite_in_place(const std::string& name, std::string_view text) {
    const auto open_report = [&](int access) {
        return file(retry_interrupted(
            [&] { return open(name.c_str(), access | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC); }));
    };
    // Read access lets the C library reserve by writing where the file system cannot.
    file fd = open_report(O_RDWR);
    const bool readable = fd.is_open();
    if (!fd.is_open() && errno == EACCES) fd = open_report(O_WRONLY);
    if (!fd.is_open()) return errno;
    struct stat earlier {};
    if (fstat(descriptor(fd), &earlier) != 0) return errno;
    const auto length = static_cast<off_t>(text.size());
    const off_t old_length = earlier.st_size;
    // A file-size limit below the new length would stop a write part of the way even
    // where no space needs reserving, inside the earlier report.
    rlimit size_limit{};
    int error = 0;
    if (getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(length) > size_limit.rlim_cur)
        error = EFBIG;
    if (error == 0) error = reserve(fd, length);
    if (error == EOPNOTSUPP || (error == EBADF && !readable)) error = 0;  // nothing reserved
    const auto over = static_cast<std::size_t>(std::min(length, old_length));
    std::size_t past_end = 0;
    std::size_t over_earlier = 0;
    if (error == 0) error = write_all_at(fd, text.substr(over), static_cast<off_t>(over), past_end);
    if (error == 0) {
        error = write_all_at(fd, text.substr(0, over), 0, over_earlier);
        if (error == 0) error = set_length(fd, length);
        if (error == 0) error = sync_file(fd);
    }
    // Nothing written over the earlier report: what grew goes again.
    if (error != 0 && over_earlier == 0) (void)set_length(fd, old_length);
    const int close_error = close_descriptor(fd);
    return error != 0 ? error : close_error;
}

}  // namespace

int replace_file(const std::string& name, std::string_view text) {
    // An earlier report must be one this user may write, as if it were rewritten in
    // place; its permission bits carry over. A link is replaced, never followed.
    struct stat earlier {};
    const bool has_earlier = lstat(name.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode);
    if (has_earlier && faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;

    std::string temporary;
    file fd = create_temporary(name, temporary);
    if (!fd.is_open() && has_earlier && (errno == EACCES || errno == EPERM))
        return rewrite_in_place(name, text);
    if (!fd.is_open()) return errno;
    int error = 0;
    if (has_earlier) {
        if (fchmod(descriptor(fd), earlier.st_mode & 0777) != 0) error = errno;
        // Keeps the owner when root rewrites someone else's report; harmless if refused.
        if (error == 0 && geteuid() == 0)
            (void)!fchown(descriptor(fd), earlier.st_uid, earlier.st_gid);
    }
    std::size_t written = 0;
    if (error == 0) error = write_all_at(fd, text, 0, written);
    if (error == 0) error = sync_file(fd);
    const int close_error = close_descriptor(fd);
    if (error == 0) error = close_error;
    if (error == 0 && rename(temporary.c_str(), name.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    return sync_directory(name);
}

}  // namespace veltrona
