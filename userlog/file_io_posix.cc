#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "userlog/file_io.h"

namespace veltrona {

std::string cause_text(const io_failure& failure) {
    return failure.cause.empty() ? std::string(std::strerror(failure.error_number)) : failure.cause;
}

namespace {

bool same_but_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Whether `name` counts; false with `error` set when that cannot be told.
bool acceptable(const std::string& name, bool regular_only, int& error) {
    struct stat st {};
    const int result = regular_only ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
    if (result == 0) return !regular_only || S_ISREG(st.st_mode);
    // A name that is not there, or a link that leads nowhere, simply does not count.
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) error = errno;
    return false;
}

}  // namespace

bool is_regular_file(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string find_in_any_case(std::string_view wanted, bool regular_only, io_failure& failure) {
    std::string exact(wanted);
    int error = 0;
    if (acceptable(exact, regular_only, error)) return exact;
    DIR* dir = error == 0 ? opendir(".") : nullptr;
    if (dir == nullptr && error == 0) error = errno;
    std::string best;
    while (dir != nullptr && error == 0) {
        errno = 0;  // readdir tells the end from an error only by errno
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == exact || !same_but_case(name, wanted)) continue;
        if ((best.empty() || name < best) && acceptable(name, regular_only, error)) best = name;
    }
    if (dir != nullptr) closedir(dir);
    if (error != 0) {
        failure = {error, exact, {}};
        return {};
    }
    return best.empty() ? exact : best;
}

file_handle open_for_reading(const std::string& name, std::uint64_t& length, io_failure& failure) {
    // O_NONBLOCK: should the name have become a FIFO since it was checked, opening it
    // must not wait for a writer.
    int fd;
    do fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = {errno, name, {}};
        return no_file;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        failure = {errno, name, {}};
        close_file(fd);
        return no_file;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = {ENOENT, name, "Not a regular file"};
        close_file(fd);
        return no_file;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    length = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

long long read_fully(file_handle file, unsigned char* data, std::size_t size, int& error) {
    const int fd = static_cast<int>(file);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

void close_file(file_handle file) {
    // On Linux the descriptor is gone even when close reports EINTR; never close twice.
    if (file != no_file) (void)close(static_cast<int>(file));
}

}  // namespace veltrona
