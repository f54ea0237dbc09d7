#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "report/writer.h"

namespace veltrona {

namespace {

// Returns 0, or the error number; the descriptor is gone either way, even after EINTR.
int close_descriptor(int fd) { return close(fd) != 0 && errno != EINTR ? errno : 0; }

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

// Creates a new, unused file beside `name`. Mode 0666 lets the umask decide, as it
// would for a file created under the report's own name.
int create_temporary(const std::string& name, std::string& temporary) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t base = name.rfind('/') + 1;  // 0 for a name without a folder
        temporary =
            name.substr(0, base) + "." + name.substr(base) + "." + std::to_string(seed >> 40);
        int fd;
        do fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Returns 0 or the error number.
int sync_file(int fd) {
    int result;
    do result = fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// The folder that holds `name`, so that the rename is on disk too.
int sync_directory(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    int fd;
    do fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int error = sync_file(fd);
    // Some file systems cannot sync a directory; the rename has happened all the same.
    if (error == EINVAL || error == EROFS) error = 0;
    close_descriptor(fd);
    return error;
}

}  // namespace

int replace_file(const std::string& name, std::string_view text) {
    // An earlier report must be one this user may write, as if it were rewritten in
    // place; its permission bits carry over. A link is replaced, never followed.
    struct stat earlier {};
    const bool has_earlier = lstat(name.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode);
    if (has_earlier && faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;

    std::string temporary;
    const int fd = create_temporary(name, temporary);
    if (fd < 0) return errno;
    int error = 0;
    if (has_earlier) {
        if (fchmod(fd, earlier.st_mode & 0777) != 0) error = errno;
        // Keeps the owner when root rewrites someone else's report; harmless if refused.
        if (error == 0 && geteuid() == 0) (void)!fchown(fd, earlier.st_uid, earlier.st_gid);
    }
    if (error == 0) error = write_all(fd, text);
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
