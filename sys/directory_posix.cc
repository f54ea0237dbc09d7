#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/directory.h"

namespace veltrona {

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

result<std::string> find_in_any_case(std::string_view wanted, bool regular_only) {
    std::string exact(wanted);
    int error = 0;
    if (acceptable(exact, regular_only, error)) return exact;
    DIR* dir = error == 0 ? opendir(".") : nullptr;
    // A directory that may be searched but not listed holds no other name we could find;
    // the exact name is then the one to use, as creating the file would.
    if (dir == nullptr && error == 0 && errno == EACCES &&
        faccessat(AT_FDCWD, ".", R_OK, AT_EACCESS) != 0)
        return exact;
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
        // In other letter case only a file counts: a directory or a FIFO is not the report.
        if ((best.empty() || name < best) && acceptable(name, true, error)) best = name;
    }
    // A listing that was read to its end has told all it can.
    if (dir != nullptr && closedir(dir) != 0 && error == 0) error = errno;
    if (error != 0) return sys_error{error, exact, failure_kind::system, failed_step::opening};
    return best.empty() ? exact : best;
}

}  // namespace veltrona
