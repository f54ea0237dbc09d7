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

bool acceptable(const std::string& name, bool regular_only) {
    struct stat st {};
    if (!regular_only) return lstat(name.c_str(), &st) == 0;
    return is_regular_file(name);
}

}  // namespace

bool is_regular_file(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string find_in_any_case(std::string_view wanted, bool regular_only) {
    std::string exact(wanted);
    if (acceptable(exact, regular_only)) return exact;
    std::string best;
    if (DIR* dir = opendir(".")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == exact || !same_but_case(name, wanted)) continue;
            if ((best.empty() || name < best) && acceptable(name, regular_only)) best = name;
        }
        closedir(dir);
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
