#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/files.h"
#include "sys/files_posix.h"
#include "sys/retry.h"

namespace veltrona {

namespace {

// The write loop behind write_all and write_all_at; `offset` is -1 for the position.
status write_loop(int fd, std::string_view& bytes, off_t offset, const std::string& name,
                  on_signal signal, std::size_t* written) {
    const auto put = [&] {
        return offset < 0 ? write(fd, bytes.data(), bytes.size())
                          : pwrite(fd, bytes.data(), bytes.size(), offset);
    };
    while (!bytes.empty()) {
        const ssize_t moved = signal == on_signal::stop ? put() : retry_interrupted(put);
        if (moved > 0) {
            const bool cut_short = static_cast<std::size_t>(moved) < bytes.size();
            bytes.remove_prefix(static_cast<std::size_t>(moved));
            if (offset >= 0) offset += moved;
            if (written != nullptr) *written += static_cast<std::size_t>(moved);
            // A blocking write to a terminal or pipe stops short only for a signal, which
            // then had its say without an error.
            if (cut_short && signal == on_signal::stop)
                return sys_error{EINTR, name, failure_kind::system, failed_step::writing};
            continue;
        }
        if (moved < 0 && errno == EAGAIN) {
            // Someone else made a shared descriptor non-blocking: wait for room.
            pollfd p{fd, POLLOUT, 0};
            const auto wait = [&] { return poll(&p, 1, -1); };
            if ((signal == on_signal::stop ? wait() : retry_interrupted(wait)) >= 0) continue;
        }
        return sys_error{moved == 0 ? EIO : errno, name, failure_kind::system,
                         failed_step::writing};
    }
    return {};
}

// Root follows a link only where its owner could have read the file anyway: every link
// on the way, whether the name itself or a folder on its path, is root's or belongs to
// the owner of the file opened, as the kernel's protected_symlinks rule applies at each
// step. The name is resolved here a component at a time, after the open, and must still
// lead to the file opened: one swapped meanwhile, or a way that cannot be told, is
// refused.
bool may_follow(const std::string& name, const struct stat& opened) {
    if (geteuid() != 0) return true;
    // What is left to resolve, last component first, and the way resolved so far, which
    // holds no link.
    std::vector<std::string> left;
    const auto push_components = [&](std::string_view path) {
        std::vector<std::string> components;
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            if (end > start) components.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        left.insert(left.end(), components.rbegin(), components.rend());
    };
    std::string way = name.starts_with('/') ? "/" : "";
    push_components(name);
    int links = 0;
    while (!left.empty()) {
        const std::string component = std::move(left.back());
        left.pop_back();
        if (component == ".") continue;
        std::string next = way;
        if (!next.empty() && !next.ends_with('/')) next += '/';
        next += component;
        struct stat entry {};
        if (lstat(next.c_str(), &entry) != 0) return false;
        if (!S_ISLNK(entry.st_mode)) {
            way = next;
            continue;
        }
        // The kernel's own bound on links in one lookup.
        if (++links > 40) return false;
        if (entry.st_uid != 0 && entry.st_uid != opened.st_uid) return false;
        std::string target(static_cast<std::size_t>(entry.st_size) + 1, '\0');
        const ssize_t length = readlink(next.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            way.clear();  // not `way = "/"`, which GCC 12 takes for an overlapping copy
            way.push_back('/');
        }
        push_components(target);
    }
    struct stat reached {};
    if (stat(way.empty() ? "." : way.c_str(), &reached) != 0) return false;
    return reached.st_dev == opened.st_dev && reached.st_ino == opened.st_ino;
}

}  // namespace

void file::discard() {
    // On Linux the descriptor is gone even when close reports EINTR; never close twice.
    if (is_open()) (void)close(static_cast<int>(release()));
}

status close_file(file& f, const std::string& name) {
    if (!f.is_open()) return {};
    if (close(static_cast<int>(f.release())) != 0 && errno != EINTR)
        return last_error(name, failed_step::closing);
    return {};
}

result<file> open_for_reading(const std::string& name) {
    // O_NONBLOCK: should the name have become a FIFO since it was checked, opening it
    // must not wait for a writer.
    file f(retry_interrupted(
        [&] { return open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
    if (!f.is_open()) return last_error(name, failed_step::opening);
    const int fd = static_cast<int>(f.native());
    struct stat st {};
    if (fstat(fd, &st) != 0) return last_error(name, failed_step::opening);
    if (!S_ISREG(st.st_mode))
        return sys_error{0, name, failure_kind::not_regular, failed_step::opening};
    if (!may_follow(name, st))
        return sys_error{EACCES, name, failure_kind::system, failed_step::opening};
    const int flags = retry_interrupted([&] { return fcntl(fd, F_GETFL); });
    if (flags == -1 ||
        retry_interrupted([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) == -1)
        return last_error(name, failed_step::opening);
    // Only advice: a system that takes none reads the file all the same.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return f;
}

result<std::uint64_t> file_length(const file& f, const std::string& name) {
    struct stat st {};
    if (fstat(static_cast<int>(f.native()), &st) != 0)
        return last_error(name, failed_step::reading);
    return static_cast<std::uint64_t>(st.st_size);
}

result<std::size_t> read_fully(const file& f, std::span<unsigned char> bytes,
                               const std::string& name) {
    const int fd = static_cast<int>(f.native());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            retry_interrupted([&] { return read(fd, bytes.data() + done, bytes.size() - done); });
        if (got < 0) return last_error(name, failed_step::reading);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

status write_all(file::native_type target, std::string_view& bytes, const std::string& name,
                 on_signal signal) {
    return write_loop(static_cast<int>(target), bytes, -1, name, signal, nullptr);
}

status write_all_at(const file& f, std::string_view bytes, std::uint64_t offset,
                    const std::string& name, std::size_t* written) {
    return write_loop(static_cast<int>(f.native()), bytes, static_cast<off_t>(offset), name,
                      on_signal::go_on, written);
}

status write_until(file::native_type target, std::string_view& bytes,
                   std::chrono::steady_clock::time_point deadline, const std::string& name) {
    const int fd = static_cast<int>(target);
    using std::chrono::steady_clock;
    while (!bytes.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return {};
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & POLLOUT) == 0) return {};
        const ssize_t moved = write(fd, bytes.data(), bytes.size());
        if (moved > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(moved));
        } else if (moved == 0 || (errno != EAGAIN && errno != EINTR)) {
            return sys_error{moved == 0 ? EIO : errno, name, failure_kind::system,
                             failed_step::writing};
        }
    }
    return {};
}

}  // namespace veltrona
