/*
 * Wraps POSIX descriptor calls and finds file names without regard to letter case. The read and
 * write loops hide partial transfers and interrupted calls, so a caller sees a finished transfer,
 * the end of the file or an error. The name search tries the exact name first and scans the
 * current directory only when that one does not count.
 */
#include "userlog/file_io.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrona {

std::string cause_text(const io_failure& failure) {
    return failure.cause.empty() ? std::string(std::strerror(failure.error_number)) : failure.cause;
}

std::string describe(const io_failure& failure) {
    return "Error " + std::to_string(failure.error_number) + ": " + cause_text(failure) + " (" +
           failure.file + ")";
}

// A count below size means the end of the file was reached. After -1, errno holds the cause, and
// bytes read before the error go unreported.
long long read_fully(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

// Returns 0 or the errno value. write may take only part of the data, so the rest is offered again
// until none is left.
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

int close_file(int fd) {
    // On Linux the descriptor is gone even when close reports EINTR; never close twice.
    if (close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

namespace {

// Folds only a to z, whatever the locale; bytes above 127 must match exactly.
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
    // lstat does not follow links, so a directory or a dangling link counts here too.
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
            // readdir promises no order, so keeping the smallest name makes the choice repeatable:
            // Userlog.bbs wins over userlog.bbs, as U sorts before u.
            if ((best.empty() || name < best) && acceptable(name, regular_only)) best = name;
        }
        closedir(dir);
    }
    return best.empty() ? exact : best;
}

}  // namespace veltrona
