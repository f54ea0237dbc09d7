#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "report/replacement.h"
#include "report/writer.h"
#include "sys/files.h"
#include "sys/retry.h"
#include "sys/signals.h"

namespace veltrona {

namespace {

int descriptor(const file& f) { return static_cast<int>(f.native()); }

file_identity identity(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

constexpr const char* access_list_attribute = "system.posix_acl_access";

// The file operations the replacement is made of, on POSIX.
struct posix_files {
    struct stat earlier {};  // the earlier report, as the lookup saw it

    static void hold_signals() { hold_ending_signals(); }
    static void release_signals() { release_ending_signals(); }

    result<earlier_report> look_up(const std::string& name) {
        if (lstat(name.c_str(), &earlier) != 0)
            return errno == ENOENT ? result<earlier_report>(earlier_report{})
                                   : result<earlier_report>(last_error(name));
        if (!S_ISREG(earlier.st_mode)) return earlier_report{};
        // An earlier report must be one this user may write, as if it were rewritten in
        // place: the rename would replace it all the same.
        if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return last_error(name);
        return earlier_report{true, identity(earlier)};
    }

    static std::optional<file_identity> identity_of(const std::string& name) {
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) return std::nullopt;
        return identity(st);
    }

    static file open_directory(const std::string& name) {
        const std::size_t slash = name.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
        return file(retry_interrupted(
            [&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    }

    // A new, unused file beside `name` that only its owner may read until it is complete,
    // and that carries this run's claim.
    static result<temporary_report> create_temporary(const std::string& name) {
        timespec now{};
        (void)clock_gettime(CLOCK_REALTIME, &now);  // only a seed, any value will do
        std::uint64_t seed =
            static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
        const std::size_t base = name.rfind('/') + 1;  // 0 for a name without a folder
        for (int attempt = 0; attempt < 100; ++attempt) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            std::string temporary = temporary_name(std::string_view(name).substr(0, base),
                                                   std::string_view(name).substr(base), seed >> 40);
            file f(retry_interrupted([&] {
                return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
            }));
            if (!f.is_open()) {
                if (errno != EEXIST) return last_error(name);
                continue;
            }
            remove_on_crash(temporary.c_str());
            temporary_report made{std::move(f), std::move(temporary)};
            const result<bool> claimed = claim(made, name);
            if (!claimed) {
                remove_temporary(made);
                return claimed.error();
            }
            if (*claimed) return made;
            // Taken for a left-over in the moment before the lock: that run removes it.
            remove_on_crash(nullptr);
        }
        return sys_error{EEXIST, name};
    }

    // Locks the new file for as long as this run lives, so that a later run's cleanup
    // takes it for a live run's, and keeps a second descriptor with the lock, which the
    // close before the rename leaves in place. False when a cleanup took the file between
    // its creation and the lock. A file system without such locks gives none to a cleanup
    // either, and the file goes unclaimed.
    static result<bool> claim(temporary_report& made, const std::string& name) {
        const int fd = descriptor(made.handle);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (retry_interrupted([&] { return fcntl(fd, F_OFD_SETLK, &whole); }) != 0)
            return errno != EAGAIN && errno != EACCES;
        struct stat st {};
        if (fstat(fd, &st) != 0) return last_error(name);
        if (st.st_nlink == 0) return false;
        made.claim = file(retry_interrupted([&] { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
        if (!made.claim.is_open()) return last_error(name);
        return true;
    }

    // The names beside the report; none where the folder cannot be listed.
    static folder_listing list_folder(const std::string& name) {
        const std::size_t base = name.rfind('/') + 1;
        folder_listing listed{name.substr(0, base), {}};
        DIR* dir = opendir(base == 0 ? "." : listed.folder.c_str());
        if (dir == nullptr) return listed;
        while (const dirent* entry = readdir(dir)) listed.names.emplace_back(entry->d_name);
        (void)closedir(dir);  // only read: nothing to tell
        return listed;
    }

    // The file `path`, locked, when it is a regular file of this user's that no live run
    // holds: the lookup does not follow a link or open anything but such a file, and the
    // lock is refused while a live run holds its own.
    static std::optional<file> take_if_abandoned(const std::string& path) {
        struct stat seen {};
        if (lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != geteuid())
            return std::nullopt;
        // A file killed after taking the earlier report's mode may be writable only.
        for (const int opening : {O_RDONLY, O_WRONLY}) {
            file f(retry_interrupted([&] {
                return open(path.c_str(), opening | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            }));
            if (!f.is_open()) {
                if (errno == EACCES) continue;
                return std::nullopt;
            }
            struct stat st {};
            if (fstat(descriptor(f), &st) != 0 || identity(st) != identity(seen))
                return std::nullopt;
            struct flock whole {};
            whole.l_type = opening == O_RDONLY ? F_RDLCK : F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (retry_interrupted([&] { return fcntl(descriptor(f), F_OFD_SETLK, &whole); }) != 0)
                return std::nullopt;
            return f;
        }
        return std::nullopt;
    }

    // Removes the name, while it still leads to the file taken.
    static void remove_taken(const file& taken, const std::string& path) {
        struct stat st {};
        struct stat now {};
        if (fstat(descriptor(taken), &st) == 0 && lstat(path.c_str(), &now) == 0 &&
            identity(now) == identity(st))
            (void)unlink(path.c_str());  // a left-over that stays changes nothing in this run
    }

    // Refusals that rewriting in place may get past: a directory that takes no new file,
    // a sticky directory, a report bind-mounted in place or on another file system.
    static bool may_rewrite_instead(const sys_error& error) {
        return error.kind == failure_kind::system &&
               (error.number == EACCES || error.number == EPERM || error.number == EBUSY ||
                error.number == EXDEV);
    }

    static status write_at(const file& f, std::string_view bytes, std::uint64_t offset,
                           const std::string& name, std::size_t* written) {
        return write_all_at(f, bytes, offset, name, written);
    }

    // The earlier report's group, mode and access list, and its owner when root runs us;
    // for a new report the mode the umask allows. A group that cannot be kept leaves the
    // group no more than others had, and no access list: no one gains access.
    status give_access(temporary_report& temporary, const earlier_report& report,
                       const std::string& name) const {
        const int fd = descriptor(temporary.handle);
        if (!report.exists) {
            const mode_t mask = umask(0);
            umask(mask);
            if (fchmod(fd, 0666 & ~mask) != 0) return last_error(name);
            return {};
        }
        mode_t mode = earlier.st_mode & 0777;
        bool group_kept = true;
        const uid_t owner = geteuid() == 0 ? earlier.st_uid : static_cast<uid_t>(-1);
        if (fchown(fd, owner, earlier.st_gid) != 0) {
            if (errno != EPERM) return last_error(name);
            group_kept = false;
            mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
        }
        if (fchmod(fd, mode) != 0) return last_error(name);
        if (group_kept) return copy_access_list(name, fd);
        return {};
    }

    // The access list beyond the mode, where the earlier report has one.
    static status copy_access_list(const std::string& name, int fd) {
        std::vector<char> list(256);
        ssize_t size = 0;
        while ((size = lgetxattr(name.c_str(), access_list_attribute, list.data(), list.size())) <
                   0 &&
               errno == ERANGE)
            list.resize(list.size() * 4);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP ? status{} : last_error(name);
        if (fsetxattr(fd, access_list_attribute, list.data(), static_cast<std::size_t>(size), 0) !=
            0)
            return last_error(name);
        return {};
    }

    static status sync(const file& f, const std::string& name) {
        if (retry_interrupted([&] { return fsync(descriptor(f)); }) != 0) return last_error(name);
        return {};
    }

    static status close_handle(file& f, const std::string& name) { return close_file(f, name); }

    static status rename(temporary_report& temporary, const std::string& name) {
        if (::rename(temporary.name.c_str(), name.c_str()) != 0) return last_error(name);
        remove_on_crash(nullptr);
        temporary.claim = {};
        return {};
    }

    static void remove_temporary(temporary_report& temporary) {
        // After a failure that is being told: a file that cannot be removed changes
        // nothing in what the run reports.
        (void)unlink(temporary.name.c_str());
        remove_on_crash(nullptr);
        temporary.claim = {};  // only once the name has gone
    }

    static status sync_directory(const file& directory, const std::string& name) {
        if (retry_interrupted([&] { return fsync(descriptor(directory)); }) == 0) return {};
        // Some file systems cannot sync a directory: the rename is as safe as they make it.
        if (errno == EINVAL || errno == EROFS) return {};
        return last_error(name);
    }

    static result<file> open_in_place(const std::string& name) {
        // O_NONBLOCK: a FIFO put under the name since the lookup must not wait for a reader.
        file f(retry_interrupted([&] {
            return open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        }));
        if (!f.is_open()) return last_error(name);
        return f;
    }

    // A second run that rewrites the report at the same time would mix the two, and so
    // would a sysop's job that holds it with flock(1), which the first lock does not see.
    // Both locks belong to the open file, not the process, and go with it.
    static status lock(const file& f, const std::string& name) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (retry_interrupted([&] { return fcntl(descriptor(f), F_OFD_SETLK, &whole); }) != 0)
            return last_error(name);
        if (retry_interrupted([&] { return flock(descriptor(f), LOCK_EX | LOCK_NB); }) != 0)
            return last_error(name);
        return {};
    }

    static result<report_in_place> read_in_place(const file& f, const std::string& name) {
        struct stat st {};
        if (fstat(descriptor(f), &st) != 0) return last_error(name);
        return report_in_place{identity(st), static_cast<std::uint64_t>(st.st_nlink),
                               static_cast<std::uint64_t>(st.st_size)};
    }

    // A file-size limit below the new length would stop a write part of the way even
    // where no space needs reserving, inside the earlier report.
    static status check_length(std::uint64_t length, const std::string& name) {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(length) > limit.rlim_cur)
            return sys_error{EFBIG, name};
        return {};
    }

    // Reserves the new length without changing the size, so that nothing changes before
    // the writes do. A file system that cannot reserve is written all the same.
    static status reserve(const file& f, std::uint64_t length, const std::string& name) {
        if (length == 0) return {};
        if (retry_interrupted([&] {
                return fallocate(descriptor(f), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
            }) == 0)
            return {};
        if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
        return last_error(name);
    }

    static status set_length(const file& f, std::uint64_t length, const std::string& name) {
        if (retry_interrupted(
                [&] { return ftruncate(descriptor(f), static_cast<off_t>(length)); }) != 0)
            return last_error(name);
        return {};
    }
};

}  // namespace

result<replacement> replace_file(const std::string& name, std::string_view text,
                                 const std::string& user_log_name) {
    posix_files files;
    return replace_report(files, name, text, user_log_name);
}

}  // namespace veltrona
