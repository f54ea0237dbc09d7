// The file operations the report's replacement is made of, on POSIX: the contract of
// report/replacement.h, also run by the tests against real files.
#pragma once

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "report/replacement.h"
#include "sys/files.h"
#include "sys/retry.h"
#include "sys/signals.h"

namespace veltrona {

// The file operations the replacement is made of, on POSIX.
struct posix_files {
    // The earlier report as the lookup saw it: its mode and owners go to the new report.
    using earlier_kept = struct stat;
    using earlier = earlier_report<earlier_kept>;

    static int descriptor(const file& f) { return static_cast<int>(f.native()); }

    static file_identity identity(const struct stat& st) {
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }

    static constexpr const char* access_list_attribute = "system.posix_acl_access";

    static void hold_signals() { hold_ending_signals(); }
    static void release_signals() { release_ending_signals(); }

    static result<earlier> look_up(const std::string& name) {
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0)
            return errno == ENOENT ? result<earlier>(earlier{}) : result<earlier>(last_error(name));
        if (!S_ISREG(st.st_mode)) return earlier{};
        // An earlier report must be one this user may write, as if it were rewritten in
        // place: the rename would replace it all the same.
        if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return last_error(name);
        return earlier{true, identity(st), st};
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

    // A new, unused file beside `name` that only its owner may read until it is complete.
    static result<temporary_report> create_temporary(const std::string& name) {
        timespec now{};
        (void)clock_gettime(CLOCK_REALTIME, &now);  // only a seed, any value will do
        std::uint64_t seed =
            static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
        const std::size_t base = name.rfind('/') + 1;  // 0 for a name without a folder
        for (int attempt = 0; attempt < 100; ++attempt) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            std::string temporary =
                name.substr(0, base) + "." + name.substr(base) + "." + std::to_string(seed >> 40);
            file f(retry_interrupted([&] {
                return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
            }));
            if (f.is_open()) {
                remove_on_crash(temporary.c_str());
                return temporary_report{std::move(f), std::move(temporary)};
            }
            if (errno != EEXIST) return last_error(name);
        }
        return sys_error{EEXIST, name};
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
    static status give_access(temporary_report& temporary, const earlier& report,
                              const std::string& name) {
        const int fd = descriptor(temporary.handle);
        if (!report.exists) {
            const mode_t mask = umask(0);
            umask(mask);
            if (fchmod(fd, 0666 & ~mask) != 0) return last_error(name);
            return {};
        }
        mode_t mode = report.kept.st_mode & 0777;
        bool group_kept = true;
        const uid_t owner = geteuid() == 0 ? report.kept.st_uid : static_cast<uid_t>(-1);
        if (fchown(fd, owner, report.kept.st_gid) != 0) {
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
        return {};
    }

    static void remove_temporary(temporary_report& temporary) {
        // After a failure that is being told: a file that cannot be removed changes
        // nothing in what the run reports.
        (void)unlink(temporary.name.c_str());
        remove_on_crash(nullptr);
    }

    static status sync_directory(const file& directory, const std::string& name) {
        if (retry_interrupted([&] { return fsync(descriptor(directory)); }) == 0) return {};
        // Some file systems cannot sync a directory: the rename is as safe as they make it.
        if (errno == EINVAL || errno == EROFS) return {};
        return last_error(name);
    }

    static result<report_in_place> open_in_place(const std::string& name) {
        // O_NONBLOCK: a FIFO put under the name since the lookup must not wait for a reader.
        file f(retry_interrupted([&] {
            return open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        }));
        if (!f.is_open()) return last_error(name);
        struct stat st {};
        if (fstat(descriptor(f), &st) != 0) return last_error(name);
        return report_in_place{std::move(f), identity(st), static_cast<std::uint64_t>(st.st_nlink),
                               static_cast<std::uint64_t>(st.st_size)};
    }

    // A second run that rewrites the report at the same time would mix the two. The
    // lock belongs to the open file, not the process, and goes with it.
    static status lock(const file& f, const std::string& name) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (retry_interrupted([&] { return fcntl(descriptor(f), F_OFD_SETLK, &whole); }) != 0)
            return last_error(name);
        return {};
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

static_assert(replacement_files<posix_files>);

}  // namespace veltrona
