// The file operations the report's replacement is made of, on POSIX: the contract of
// report/replacement.h, also run by the tests against real files.
#pragma once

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

    // The directory that holds `name`, as a name to open or look up.
    static std::string directory_of(const std::string& name) {
        const std::size_t slash = name.rfind('/');
        return slash == std::string::npos ? "." : name.substr(0, slash + 1);
    }

    static void hold_signals() { hold_ending_signals(); }
    static void release_signals() { release_ending_signals(); }

    static result<earlier> look_up(const std::string& name) {
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0)
            return errno == ENOENT ? result<earlier>(earlier{})
                                   : result<earlier>(last_error(name, failed_step::opening));
        if (status own = refuse_planted(name, st); !own) return std::move(own).error();
        if (!S_ISREG(st.st_mode)) return earlier{};
        // An earlier report must be one this user may write, as if it were rewritten in
        // place: the rename would replace it all the same.
        if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0)
            return last_error(name, failed_step::opening);
        return earlier{true, identity(st), st};
    }

    // In a sticky directory that others may write, as /tmp, whatever stands under the
    // report's name (in any letter case) and belongs to anyone but this user and the
    // directory's owner may have been put there to take the report: it is never written
    // into, replaced, or given its owner back, as the kernel's protected_regular has it
    // for a file opened to be created. The run fails on it and changes nothing.
    static status refuse_planted(const std::string& name, const struct stat& entry) {
        struct stat directory {};
        if (stat(directory_of(name).c_str(), &directory) != 0)
            return last_error(name, failed_step::opening);
        const bool shared =
            (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (shared && entry.st_uid != geteuid() && entry.st_uid != directory.st_uid)
            return sys_error{EACCES, name, failure_kind::system, failed_step::opening};
        return {};
    }

    static std::optional<file_identity> identity_of(const std::string& name) {
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) return std::nullopt;
        return identity(st);
    }

    static result<file> open_directory(const std::string& name) {
        file directory(retry_interrupted(
            [&] { return open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!directory.is_open()) return last_error(name, failed_step::opening);
        return directory;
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
                if (errno != EEXIST) return last_error(name, failed_step::creating);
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
        return sys_error{EEXIST, name, failure_kind::system, failed_step::creating};
    }

    // Locks the new file for as long as this run lives, so that a later run's cleanup
    // takes it for a live run's, and keeps a second descriptor with the lock, which a close
    // of the handle leaves in place until the name has gone. False when a cleanup took the file
    // between its creation and the lock. A file system without such locks gives none to a cleanup
    // either, and the file goes unclaimed.
    static result<bool> claim(temporary_report& made, const std::string& name) {
        const int fd = descriptor(made.handle);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (retry_interrupted([&] { return fcntl(fd, F_OFD_SETLK, &whole); }) != 0)
            return errno != EAGAIN && errno != EACCES;
        struct stat st {};
        if (fstat(fd, &st) != 0) return last_error(name, failed_step::creating);
        if (st.st_nlink == 0) return false;
        made.claim = file(retry_interrupted([&] { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
        if (!made.claim.is_open()) return last_error(name, failed_step::creating);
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
    // for a new report what creating it would give. A group that cannot be kept leaves
    // the group no more than others had, and no access list: no one gains access. The
    // entries that a default access list of the directory gave the new file go first,
    // whatever the earlier report had: its readers are the ones the report keeps.
    static status give_access(temporary_report& temporary, const earlier& report,
                              const std::string& name) {
        const int fd = descriptor(temporary.handle);
        if (status removed = remove_access_list(fd, name); !removed) return removed;
        if (!report.exists) return give_access_of_a_new_file(fd, name);
        mode_t mode = report.kept.st_mode & 0777;
        bool group_kept = true;
        const uid_t owner = geteuid() == 0 ? report.kept.st_uid : static_cast<uid_t>(-1);
        if (fchown(fd, owner, report.kept.st_gid) != 0) {
            if (errno != EPERM) return last_error(name, failed_step::setting_access);
            group_kept = false;
            mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
        }
        if (fchmod(fd, mode) != 0) return last_error(name, failed_step::setting_access);
        if (group_kept) return copy_access_list(name, fd);
        return {};
    }

    // The access list beyond the mode, where the earlier report has one.
    static status copy_access_list(const std::string& name, int fd) {
        const result<std::vector<char>> list = access_list_of(name, access_list_attribute);
        if (!list) return list.error();
        if ((*list).empty()) return {};
        return set_access_list(fd, *list, name);
    }

    static status remove_access_list(int fd, const std::string& name) {
        if (fremovexattr(fd, access_list_attribute) == 0 || errno == ENODATA || errno == ENOTSUP)
            return {};
        return last_error(name, failed_step::setting_access);
    }

    static status set_access_list(int fd, const std::vector<char>& list, const std::string& name) {
        if (fsetxattr(fd, access_list_attribute, list.data(), list.size(), 0) != 0)
            return last_error(name, failed_step::setting_access);
        return {};
    }

    // A list of the file's, or of its directory's for new files, as the system keeps it;
    // empty where there is none.
    static result<std::vector<char>> access_list_of(const std::string& path,
                                                    const char* attribute) {
        std::vector<char> list(256);
        ssize_t size = 0;
        while ((size = lgetxattr(path.c_str(), attribute, list.data(), list.size())) < 0 &&
               errno == ERANGE)
            list.resize(list.size() * 4);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return std::vector<char>{};
            return last_error(path, failed_step::setting_access);
        }
        list.resize(static_cast<std::size_t>(size));
        return list;
    }

    // What open(O_CREAT) with mode 0666 gives in the report's directory: where the
    // directory has a default access list, that list cut to the mode, and the umask has
    // no say, as the kernel has it; otherwise the mode under the umask. The file was made
    // with mode 0600, which kept the named entries of such a list from giving anything
    // while it was written.
    static status give_access_of_a_new_file(int fd, const std::string& name) {
        constexpr mode_t created = 0666;
        const std::string directory = directory_of(name);
        const result<std::vector<char>> inherited =
            access_list_of(directory, "system.posix_acl_default");
        if (!inherited)
            return sys_error{inherited.error().number, name, failure_kind::system,
                             failed_step::setting_access};
        if ((*inherited).empty()) {
            const mode_t mask = umask(0);
            umask(mask);
            if (fchmod(fd, created & ~mask) != 0)
                return last_error(name, failed_step::setting_access);
            return {};
        }
        std::vector<char> list = *inherited;
        if (!cut_to_mode(list, created))
            return sys_error{EINVAL, name, failure_kind::system, failed_step::setting_access};
        // The system takes the mode from the list, and keeps no list that the mode says
        // all of.
        return set_access_list(fd, list, name);
    }

    // Cuts a default access list to the mode a file is created with, as the kernel does
    // when it creates one: the owner, the mask (or the group where there is no mask) and
    // others get no more than the mode's bits for them; named users and groups are held
    // by the mask. False for a list that is not in the system's form.
    static bool cut_to_mode(std::vector<char>& list, mode_t mode) {
        constexpr std::size_t header = 4, entry = 8;
        constexpr unsigned owner_tag = 0x01, group_tag = 0x04, mask_tag = 0x10, others_tag = 0x20;
        if (list.size() < header || (list.size() - header) % entry != 0) return false;
        const auto field = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(list[at])) |
                   static_cast<unsigned>(static_cast<unsigned char>(list[at + 1])) << 8;
        };
        if (field(0) != 2 || field(2) != 0) return false;  // the version, 2
        const auto cut = [&](std::size_t at, mode_t bits) {
            list[at + 2] = static_cast<char>(field(at + 2) & bits & 07);
            list[at + 3] = 0;
        };
        std::size_t group = 0, mask = 0;
        for (std::size_t at = header; at < list.size(); at += entry) {
            const unsigned tag = field(at);
            if (tag == owner_tag) cut(at, mode >> 6);
            if (tag == others_tag) cut(at, mode);
            if (tag == group_tag) group = at;
            if (tag == mask_tag) mask = at;
        }
        if (mask == 0 && group == 0) return false;
        cut(mask != 0 ? mask : group, mode >> 3);
        return true;
    }

    static status sync(const file& f, const std::string& name) {
        if (retry_interrupted([&] { return fsync(descriptor(f)); }) != 0)
            return last_error(name, failed_step::syncing);
        return {};
    }

    static status close_handle(file& f, const std::string& name) { return close_file(f, name); }

    static status rename(temporary_report& temporary, const std::string& name) {
        if (::rename(temporary.name.c_str(), name.c_str()) != 0)
            return last_error(name, failed_step::renaming);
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
        return last_error(name, failed_step::syncing);
    }

    static result<file> open_in_place(const std::string& name) {
        // O_NONBLOCK: a FIFO put under the name since the lookup must not wait for a reader.
        file f(retry_interrupted([&] {
            return open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        }));
        if (!f.is_open()) return last_error(name, failed_step::opening);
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
            return last_error(name, failed_step::locking);
        if (retry_interrupted([&] { return flock(descriptor(f), LOCK_EX | LOCK_NB); }) != 0)
            return last_error(name, failed_step::locking);
        return {};
    }

    static result<report_in_place> read_in_place(const file& f, const std::string& name) {
        struct stat st {};
        if (fstat(descriptor(f), &st) != 0) return last_error(name, failed_step::opening);
        return report_in_place{identity(st), static_cast<std::uint64_t>(st.st_nlink),
                               static_cast<std::uint64_t>(st.st_size)};
    }

    // A file-size limit below the new length would stop a write part of the way even
    // where no space needs reserving, inside the earlier report.
    static status check_length(std::uint64_t length, const std::string& name) {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(length) > limit.rlim_cur)
            return sys_error{EFBIG, name, failure_kind::system, failed_step::writing};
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
        return last_error(name, failed_step::writing);
    }

    static status set_length(const file& f, std::uint64_t length, const std::string& name) {
        if (retry_interrupted(
                [&] { return ftruncate(descriptor(f), static_cast<off_t>(length)); }) != 0)
            return last_error(name, failed_step::writing);
        return {};
    }
};

static_assert(replacement_files<posix_files>);

}  // namespace veltrona
