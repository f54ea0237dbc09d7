// The report's replacement tried as an adversary would: hard links, links planted by a
// directory's owner, a second run at once, signals nobody expects, odd permissions, a
// disk that is slow or moves nothing. Each case runs as the user who would meet it (the
// suite runs as root, so it can set up unprivileged runs), and every case holds to the
// same rules: the user log never changes; the report is the earlier one or the complete
// new one; exit 0 only with the complete new report; no temporary file is left; and
// nothing becomes readable by someone who could not read it before.

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_runner.h"

namespace veltrona::testing {
namespace {

const std::vector<std::string> log_and_report = {"USERLOG.BBS", "VELTRONA.TXT"};
constexpr int no_hang_ms = 20000;
constexpr uid_t root = 0;

// A normal run over the sample log of 50 users.
struct reference_run {
    std::string log;
    std::vector<std::string> rows;
    std::string report;
};

const reference_run& sample() {
    static const reference_run reference = [] {
        scratch_dir dir;
        make_sample_log(dir, "USERLOG.BBS", 50);
        const run_output run = run_veltrona(dir, {.keys_from_null = true});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return reference_run{dir.read("USERLOG.BBS"), screen_rows(run.out),
                             dir.read("VELTRONA.TXT")};
    }();
    return reference;
}

uid_t nobody() { return unprivileged_user().value_or(65534); }

// A second unprivileged user, one the system has no name for.
uid_t stranger() {
    uid_t id = 60001;
    while (getpwuid(id) != nullptr) ++id;
    return id;
}

gid_t staff() {
    const group* g = getgrnam("staff");
    return g != nullptr ? g->gr_gid : 50;
}

struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The access list of a file, as its extended attribute holds it; empty when it has none.
std::string access_list(const std::string& path) {
    char bytes[1024];
    const ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

// An access list as its extended attribute holds it: entries of a tag, the permissions
// and the user's or group's number.
struct access_entry {
    std::uint16_t tag;  // 0x01 owner, 0x02 a user, 0x04 group, 0x08 a group, 0x10 mask, 0x20 others
    std::uint16_t permissions;
    std::uint32_t id = ~0U;
};

std::string access_list_bytes(const std::vector<access_entry>& entries) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);  // the version
    for (const access_entry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

// An access list of the owner, the group and one more user, `extra`, who may read;
// others get `others`.
std::string access_list_with_reader(uid_t extra, std::uint16_t others = 0) {
    return access_list_bytes({{0x01, 6}, {0x02, 4, extra}, {0x04, 6}, {0x10, 6}, {0x20, others}});
}

// What `setfacl -d -m u:USER:rw` gives a directory of mode 0755: new files there are
// given to USER to read and write.
void give_new_files_to(const std::string& directory, uid_t user) {
    const std::string list =
        access_list_bytes({{0x01, 7}, {0x02, 6, user}, {0x04, 5}, {0x10, 7}, {0x20, 5}});
    ASSERT_EQ(lsetxattr(directory.c_str(), "system.posix_acl_default", list.data(), list.size(), 0),
              0);
}

// The library that slows, stops or fails one chosen call of the program, copied where an
// unprivileged run can load it.
struct preload {
    scratch_dir aside;
    std::string library = aside.file("library.so");
    preload() { std::filesystem::copy_file(FAULT_INJECTION_LIBRARY, library); }

    std::vector<std::string> environment(const std::string& fault) const {
        return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0",
                "VELTRONA_FAULT=" + fault, "VELTRONA_FAULT_GATE=" + aside.path};
    }

    // A run paused at the call: true once it waits there.
    bool paused() const { return wait_until_exists(aside.file("reached")); }
    // Lets the paused call go on, once it waits at the other end of the gate; gives up
    // after a while, as when the run ended before.
    void release() const {
        for (int waited_ms = 0; waited_ms < no_hang_ms; ++waited_ms) {
            const int gate = open(aside.file("gate").c_str(), O_WRONLY | O_NONBLOCK);
            if (gate >= 0) {
                close(gate);
                return;
            }
            const timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    void make_gate() const {
        ASSERT_EQ(mkfifo(aside.file("gate").c_str(), 0666), 0);
        ASSERT_EQ(chmod(aside.file("gate").c_str(), 0666), 0);
    }

    static bool wait_until_exists(const std::string& path) {
        for (int waited_ms = 0; waited_ms < 60000; ++waited_ms) {
            if (access(path.c_str(), F_OK) == 0) return true;
            const timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
        return false;
    }
};

// The rules every case holds to, whatever else it shows.
void expect_the_rules(const scratch_dir& dir, const run_output& run, const std::string& earlier,
                      const std::vector<std::string>& names, bool with_log = true) {
    EXPECT_FALSE(run.timed_out) << "hung";
    if (with_log) {
        EXPECT_TRUE(dir.read("USERLOG.BBS") == sample().log) << "the user log changed";
    }
    const std::string report = dir.read("VELTRONA.TXT");
    EXPECT_TRUE(report == earlier || report == sample().report) << "neither report";
    if (run.exit_code == 0) {
        EXPECT_TRUE(report == sample().report) << "exit 0 without the new report";
    }
    EXPECT_EQ(dir.names(), names) << "a file left behind, or one missing";
}

// Who may read a report: what its mode, group and access list give.
struct readers {
    bool regular = false;
    mode_t mode = 0;
    gid_t group = 0;
    std::string access = {};
};

readers readers_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, st.st_mode & 0777, st.st_gid, access_list(path)};
}

// Nobody reads the report who could not read the earlier one: others gain no read bit,
// the group gains none (a new group none that others lacked), and no access list appears
// that was not there.
void expect_no_reader_gained(const readers& before, const readers& after) {
    if (!before.regular || !after.regular) return;
    EXPECT_FALSE((after.mode & 04) != 0 && (before.mode & 04) == 0) << "others may read it now";
    const mode_t group_before =
        after.group == before.group ? before.mode & 040 : (before.mode & 04) << 3;
    EXPECT_FALSE((after.mode & 040) != 0 && group_before == 0) << "a group may read it now";
    EXPECT_TRUE(after.access.empty() || after.access == before.access)
        << "an access list it did not have";
}

// One case of the table: how the directory is set up (as root), who runs the program,
// and what the run must end with.
struct adversary_case {
    std::string name;
    std::function<void(const scratch_dir& dir, const scratch_dir& elsewhere)> setup;
    std::optional<uid_t> user;
    int exit_code;
    std::string last_row;        // the screen's last row
    bool keeps_earlier;          // false: the new report is in place
    std::string complaint = {};  // the standard error, exactly
    std::vector<std::string> names = log_and_report;
    std::string fault = {};  // a fault of the preloaded library's, if any
    std::function<void(const scratch_dir& dir, const scratch_dir& elsewhere)> check = {};
    std::vector<gid_t> groups = {};
};

void write_sample_log(const scratch_dir& dir) { dir.write("USERLOG.BBS", sample().log); }

// A report the unprivileged user may write, in a directory it may not: the report is
// rewritten where it stands.
void writable_report_in_closed_directory(const scratch_dir& dir) {
    write_sample_log(dir);
    dir.write("VELTRONA.TXT", earlier_report);
    ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
}

// A user log only root may read: private/secret, mode 0600 in a folder of mode 0700.
void root_only_log(const scratch_dir& elsewhere) {
    ASSERT_EQ(mkdir(elsewhere.file("private").c_str(), 0700), 0);
    elsewhere.write("private/secret", sample().log);
    ASSERT_EQ(chmod(elsewhere.file("private/secret").c_str(), 0600), 0);
}

void expect_same_file(const std::string& path, ino_t inode) {
    EXPECT_EQ(status_of(path).st_ino, inode) << path << " was replaced, not rewritten";
}

const std::string done = "Done.";

std::string not_synced(const std::string& cause) {
    return "veltrona: warning: VELTRONA.TXT is in place, but its directory was not synced: " +
           cause + "\n";
}

// Beside the report, files of `owner`'s: one of the new file's name pattern that no run
// holds (.9, and .4 in lower case), and a FIFO, a directory, a link and another name; and
// one of the pattern of `other`'s. The directory may be written by all.
void plant_left_overs(const scratch_dir& dir, const scratch_dir& elsewhere, uid_t owner,
                      uid_t other) {
    const auto own = [&](const std::string& name, uid_t to) {
        ASSERT_EQ(lchown(dir.file(name).c_str(), to, to), 0) << name;
    };
    dir.write(".VELTRONA.TXT.9", "left by a killed run");
    ASSERT_EQ(chmod(dir.file(".VELTRONA.TXT.9").c_str(), 0644), 0);
    own(".VELTRONA.TXT.9", owner);
    dir.write(".veltrona.txt.4", "");
    ASSERT_EQ(chmod(dir.file(".veltrona.txt.4").c_str(), 0200), 0);
    own(".veltrona.txt.4", owner);
    dir.write(".VELTRONA.TXT.5", "another user's");
    ASSERT_EQ(chmod(dir.file(".VELTRONA.TXT.5").c_str(), 0666), 0);
    own(".VELTRONA.TXT.5", other);
    ASSERT_EQ(mkfifo(dir.file(".VELTRONA.TXT.6").c_str(), 0600), 0);
    own(".VELTRONA.TXT.6", owner);
    ASSERT_EQ(mkdir(dir.file(".VELTRONA.TXT.7").c_str(), 0700), 0);
    own(".VELTRONA.TXT.7", owner);
    elsewhere.write("linked", "led to by a link");
    ASSERT_EQ(chown(elsewhere.file("linked").c_str(), owner, owner), 0);
    ASSERT_EQ(symlink(elsewhere.file("linked").c_str(), dir.file(".VELTRONA.TXT.8").c_str()), 0);
    own(".VELTRONA.TXT.8", owner);
    dir.write(".VELTRONA.TXT.bak", "a copy");
    own(".VELTRONA.TXT.bak", owner);
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
}

void expect_left_overs_kept(const scratch_dir& dir, const scratch_dir& elsewhere) {
    EXPECT_EQ(dir.read(".VELTRONA.TXT.5"), "another user's");
    EXPECT_TRUE(S_ISFIFO(status_of(dir.file(".VELTRONA.TXT.6")).st_mode));
    EXPECT_TRUE(S_ISDIR(status_of(dir.file(".VELTRONA.TXT.7")).st_mode));
    EXPECT_TRUE(S_ISLNK(status_of(dir.file(".VELTRONA.TXT.8")).st_mode));
    EXPECT_EQ(elsewhere.read("linked"), "led to by a link");
    EXPECT_EQ(dir.read(".VELTRONA.TXT.bak"), "a copy");
}

// Links, and odd permissions.
std::vector<adversary_case> link_and_permission_cases() {
    const uid_t user = nobody();
    return {
        // --- Links ---------------------------------------------------------------------
        {"the user log hard-linked as the report, run by the log's owner",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chown(dir.file("USERLOG.BBS").c_str(), user, user), 0);
             ASSERT_EQ(link(dir.file("USERLOG.BBS").c_str(), dir.file("VELTRONA.TXT").c_str()), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
         },
         user, 1, "Error 1: File is the user log (VELTRONA.TXT)", true,
         "veltrona: VELTRONA.TXT: opening: File is the user log\n"},
        {"the user log a link to the report, run by root",
         [](const scratch_dir& dir, const scratch_dir&) {
             dir.write("VELTRONA.TXT", sample().log);
             ASSERT_EQ(symlink("VELTRONA.TXT", dir.file("USERLOG.BBS").c_str()), 0);
         },
         root, 1, "Error 1: File is the user log (VELTRONA.TXT)", true,
         "veltrona: VELTRONA.TXT: opening: File is the user log\n"},
        {"a report hard-linked in a snapshot elsewhere, rewritten in place",
         [](const scratch_dir& dir, const scratch_dir& elsewhere) {
             writable_report_in_closed_directory(dir);
             ASSERT_EQ(link(dir.file("VELTRONA.TXT").c_str(), elsewhere.file("snapshot").c_str()),
                       0);
         },
         user,
         1,
         "Error 31: File has other links (VELTRONA.TXT)",
         true,
         "veltrona: VELTRONA.TXT: opening: File has other links\n",
         log_and_report,
         {},
         [](const scratch_dir&, const scratch_dir& elsewhere) {
             EXPECT_EQ(elsewhere.read("snapshot"), earlier_report);
         }},
        {"a link to the user log planted by the directory's owner, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             elsewhere.write("secret", sample().log);
             ASSERT_EQ(chmod(elsewhere.file("secret").c_str(), 0600), 0);
             ASSERT_EQ(symlink(elsewhere.file("secret").c_str(), dir.file("USERLOG.BBS").c_str()),
                       0);
             ASSERT_EQ(lchown(dir.file("USERLOG.BBS").c_str(), user, user), 0);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), user, user), 0);
             ASSERT_EQ(chown(dir.path.c_str(), user, user), 0);
         },
         root, 1, "Error 13: Permission denied (USERLOG.BBS)", true,
         "veltrona: USERLOG.BBS: opening: Permission denied\n"},
        {"a chain of links, the second planted in its owner's directory, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             // USERLOG.BBS, root's, leads to shared/LOG; shared/ is the user's, who makes
             // LOG a link to a file that only root may read.
             root_only_log(elsewhere);
             ASSERT_EQ(mkdir(elsewhere.file("shared").c_str(), 0755), 0);
             ASSERT_EQ(chown(elsewhere.file("shared").c_str(), user, user), 0);
             ASSERT_EQ(symlink(elsewhere.file("private/secret").c_str(),
                               elsewhere.file("shared/LOG").c_str()),
                       0);
             ASSERT_EQ(lchown(elsewhere.file("shared/LOG").c_str(), user, user), 0);
             ASSERT_EQ(
                 symlink(elsewhere.file("shared/LOG").c_str(), dir.file("USERLOG.BBS").c_str()), 0);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root, 1, "Error 13: Permission denied (USERLOG.BBS)", true,
         "veltrona: USERLOG.BBS: opening: Permission denied\n"},
        {"a link to a folder on the way, planted in its owner's directory, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             root_only_log(elsewhere);
             ASSERT_EQ(mkdir(elsewhere.file("shared").c_str(), 0755), 0);
             ASSERT_EQ(chown(elsewhere.file("shared").c_str(), user, user), 0);
             ASSERT_EQ(symlink(elsewhere.file("private").c_str(),
                               elsewhere.file("shared/folder").c_str()),
                       0);
             ASSERT_EQ(lchown(elsewhere.file("shared/folder").c_str(), user, user), 0);
             ASSERT_EQ(symlink(elsewhere.file("shared/folder/secret").c_str(),
                               dir.file("USERLOG.BBS").c_str()),
                       0);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root, 1, "Error 13: Permission denied (USERLOG.BBS)", true,
         "veltrona: USERLOG.BBS: opening: Permission denied\n"},
        {"a chain of links, each root's or the log owner's, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             elsewhere.write("log", sample().log);
             ASSERT_EQ(chown(elsewhere.file("log").c_str(), user, user), 0);
             ASSERT_EQ(symlink("log", elsewhere.file("second").c_str()), 0);
             ASSERT_EQ(lchown(elsewhere.file("second").c_str(), user, user), 0);
             ASSERT_EQ(symlink(elsewhere.file("second").c_str(), elsewhere.file("first").c_str()),
                       0);
             ASSERT_EQ(symlink(elsewhere.file("first").c_str(), dir.file("USERLOG.BBS").c_str()),
                       0);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root, 0, done, false},
        {"a link to the user log, both of the same user, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             elsewhere.write("log", sample().log);
             ASSERT_EQ(chown(elsewhere.file("log").c_str(), user, user), 0);
             ASSERT_EQ(symlink(elsewhere.file("log").c_str(), dir.file("USERLOG.BBS").c_str()), 0);
             ASSERT_EQ(lchown(dir.file("USERLOG.BBS").c_str(), user, user), 0);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root, 0, done, false},
        {"a link to the user log, run by its owner",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             elsewhere.write("log", sample().log);
             ASSERT_EQ(symlink(elsewhere.file("log").c_str(), dir.file("USERLOG.BBS").c_str()), 0);
             ASSERT_EQ(lchown(dir.file("USERLOG.BBS").c_str(), user, user), 0);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), user, user), 0);
         },
         user, 0, done, false},
        // --- Permissions ------------------------------------------------------------------
        {"a directory that may be written and searched but not read",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), user, user), 0);
             ASSERT_EQ(chown(dir.path.c_str(), user, user), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0300), 0);
         },
         // The directory cannot be opened for its sync: the report is in place, and the
         // warning says the directory was not synced.
         user, 0, done, false, not_synced("Permission denied")},
        {"a directory that may not be listed, and no user log",
         [user](const scratch_dir& dir, const scratch_dir&) {
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.path.c_str(), user, user), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0311), 0);
         },
         user,
         2,
         "ERROR: USERLOG.BBS NOT FOUND.",
         true,
         "veltrona: USERLOG.BBS not found\n",
         {"VELTRONA.TXT"}},
        {"a directory that may not be listed, a user log and no report",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chown(dir.path.c_str(), user, user), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0311), 0);
         },
         user, 0, done, false, not_synced("Permission denied")},
        {"a sticky directory and a report of another user's that may be written",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0666), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_uid, root);
         }},
        {"the earlier report's group and access list, for a member of the group",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), root, staff()), 0);
             ASSERT_EQ(chown(dir.path.c_str(), root, staff()), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0775), 0);
             const std::string list = access_list_with_reader(33);
             ASSERT_EQ(lsetxattr(dir.file("VELTRONA.TXT").c_str(), "system.posix_acl_access",
                                 list.data(), list.size(), 0),
                       0);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             const struct stat st = status_of(dir.file("VELTRONA.TXT"));
             EXPECT_EQ(st.st_gid, staff());
             EXPECT_EQ(st.st_mode & 07777, 0660u);
             EXPECT_EQ(access_list(dir.file("VELTRONA.TXT")), access_list_with_reader(33));
         },
         {staff()}},
        {"the earlier report's group, for a user outside it",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), root, staff()), 0);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0662), 0);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [user](const scratch_dir& dir, const scratch_dir&) {
             // The group cannot be kept: the user's own group gets no more than others had.
             const struct stat st = status_of(dir.file("VELTRONA.TXT"));
             EXPECT_EQ(st.st_uid, user);
             EXPECT_EQ(st.st_mode & 07777, 0622u);
         }},
        {"the earlier report's access list, for a user outside its group",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), root, staff()), 0);
             const std::string list = access_list_with_reader(33, 2);
             ASSERT_EQ(lsetxattr(dir.file("VELTRONA.TXT").c_str(), "system.posix_acl_access",
                                 list.data(), list.size(), 0),
                       0);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             // Its group read and wrote it; in the user's group the list would give that
             // group the same: no list, and the group no more than others had.
             const struct stat st = status_of(dir.file("VELTRONA.TXT"));
             EXPECT_NE(st.st_gid, staff());
             EXPECT_EQ(st.st_mode & 07777, 0622u);
             EXPECT_EQ(access_list(dir.file("VELTRONA.TXT")), "");
         }},
        {"a default access list on the directory, and an earlier report with none",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0640), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
             give_new_files_to(dir.path, user);
         },
         root,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_mode & 07777, 0640u);
             EXPECT_EQ(access_list(dir.file("VELTRONA.TXT")), "");
         }},
        {"a default access list on the directory, and an earlier report of a group",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), root, staff()), 0);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0662), 0);
             give_new_files_to(dir.path, user);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_mode & 07777, 0622u);
             EXPECT_EQ(access_list(dir.file("VELTRONA.TXT")), "");
         }},
        {"a default access list on the directory, and no earlier report",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
             give_new_files_to(dir.path, user);
         },
         root,
         0,
         done,
         false,
         {},
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             // Exactly what creating the report would give, no more and no less.
             const std::string probe = dir.file("probe");
             const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             ASSERT_GE(made, 0);
             close(made);
             EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_mode & 07777,
                       status_of(probe).st_mode & 07777);
             EXPECT_EQ(access_list(dir.file("VELTRONA.TXT")), access_list(probe));
             EXPECT_NE(access_list(probe), "");
             unlink(probe.c_str());
         }},
    };
}

// Names planted or left beside the report, and a system that refuses or misbehaves.
std::vector<adversary_case> name_and_system_cases() {
    const uid_t user = nobody();
    return {
        // --- Names planted in a shared directory -----------------------------------------
        {"a name in other letter case planted in a shared directory, run by root",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chmod(dir.file("USERLOG.BBS").c_str(), 0600), 0);
             dir.write("veltrona.txt", earlier_report);
             ASSERT_EQ(chmod(dir.file("veltrona.txt").c_str(), 0600), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
             // As the user's `: > Veltrona.txt`, which sorts before root's report.
             dir.write("Veltrona.txt", "");
             ASSERT_EQ(chown(dir.file("Veltrona.txt").c_str(), user, user), 0);
         },
         root,
         1,
         "Error 13: Permission denied (Veltrona.txt)",
         true,
         "veltrona: Veltrona.txt: opening: Permission denied\n",
         {"USERLOG.BBS", "Veltrona.txt", "veltrona.txt"},
         {},
         [user](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(dir.read("veltrona.txt"), earlier_report);
             EXPECT_EQ(status_of(dir.file("veltrona.txt")).st_mode & 07777, 0600u);
             EXPECT_EQ(dir.read("Veltrona.txt"), "");
             EXPECT_EQ(status_of(dir.file("Veltrona.txt")).st_uid, user);
         }},
        {"the report's name planted in a shared directory, run by root",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0666), 0);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), user, user), 0);
         },
         root,
         1,
         "Error 13: Permission denied (VELTRONA.TXT)",
         true,
         "veltrona: VELTRONA.TXT: opening: Permission denied\n",
         log_and_report,
         {},
         [user](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_uid, user);
         }},
        {"a link under the report's name planted in a shared directory, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             write_sample_log(dir);
             ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
             elsewhere.write("target", earlier_report);
             ASSERT_EQ(symlink(elsewhere.file("target").c_str(), dir.file("VELTRONA.TXT").c_str()),
                       0);
             ASSERT_EQ(lchown(dir.file("VELTRONA.TXT").c_str(), user, user), 0);
         },
         root,
         1,
         "Error 13: Permission denied (VELTRONA.TXT)",
         true,
         "veltrona: VELTRONA.TXT: opening: Permission denied\n",
         log_and_report,
         {},
         [](const scratch_dir& dir, const scratch_dir& elsewhere) {
             EXPECT_TRUE(S_ISLNK(status_of(dir.file("VELTRONA.TXT")).st_mode));
             EXPECT_EQ(elsewhere.read("target"), earlier_report);
         }},
        {"a name in other letter case planted in a shared directory, run by another user",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
             dir.write("Veltrona.txt", earlier_report);
             ASSERT_EQ(chmod(dir.file("Veltrona.txt").c_str(), 0666), 0);
             ASSERT_EQ(chown(dir.file("Veltrona.txt").c_str(), user, user), 0);
         },
         stranger(),
         1,
         "Error 13: Permission denied (Veltrona.txt)",
         true,
         "veltrona: Veltrona.txt: opening: Permission denied\n",
         {"USERLOG.BBS", "Veltrona.txt"},
         {},
         [user](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(dir.read("Veltrona.txt"), earlier_report);
             EXPECT_EQ(status_of(dir.file("Veltrona.txt")).st_uid, user);
         }},
        {"the report's name planted in a sticky directory its group may write, run by a member",
         [user](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(chown(dir.path.c_str(), root, staff()), 0);
             ASSERT_EQ(chmod(dir.path.c_str(), 01775), 0);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0666), 0);
             ASSERT_EQ(chown(dir.file("VELTRONA.TXT").c_str(), user, user), 0);
         },
         stranger(),
         1,
         "Error 13: Permission denied (VELTRONA.TXT)",
         true,
         "veltrona: VELTRONA.TXT: opening: Permission denied\n",
         log_and_report,
         {},
         [user](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_uid, user);
         },
         {staff()}},
        // --- Left-overs of killed runs ------------------------------------------------------
        // Only a regular file of the runner's own goes, of the new file's name pattern.
        {"left-overs of the new file's name pattern, run by their owner",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0666), 0);
             plant_left_overs(dir, elsewhere, user, root);
         },
         user,
         0,
         done,
         false,
         {},
         {".VELTRONA.TXT.5", ".VELTRONA.TXT.6", ".VELTRONA.TXT.7", ".VELTRONA.TXT.8",
          ".VELTRONA.TXT.bak", "USERLOG.BBS", "VELTRONA.TXT"},
         {},
         [](const scratch_dir& dir, const scratch_dir& elsewhere) {
             expect_left_overs_kept(dir, elsewhere);
         }},
        {"left-overs of the new file's name pattern, run by root",
         [user](const scratch_dir& dir, const scratch_dir& elsewhere) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
             plant_left_overs(dir, elsewhere, root, user);
         },
         root,
         0,
         done,
         false,
         {},
         {".VELTRONA.TXT.5", ".VELTRONA.TXT.6", ".VELTRONA.TXT.7", ".VELTRONA.TXT.8",
          ".VELTRONA.TXT.bak", "USERLOG.BBS", "VELTRONA.TXT"},
         {},
         [](const scratch_dir& dir, const scratch_dir& elsewhere) {
             expect_left_overs_kept(dir, elsewhere);
         }},
        // --- Names that are not the report ------------------------------------------------
        {"a directory named in other letter case",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(mkdir(dir.file("veltrona.txt").c_str(), 0755), 0);
         },
         root,
         0,
         done,
         false,
         {},
         {"USERLOG.BBS", "VELTRONA.TXT", "veltrona.txt"},
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_TRUE(S_ISDIR(status_of(dir.file("veltrona.txt")).st_mode));
         }},
        {"a FIFO named in other letter case",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             ASSERT_EQ(mkfifo(dir.file("veltrona.txt").c_str(), 0644), 0);
         },
         root,
         0,
         done,
         false,
         {},
         {"USERLOG.BBS", "VELTRONA.TXT", "veltrona.txt"},
         {},
         [](const scratch_dir& dir, const scratch_dir&) {
             EXPECT_TRUE(S_ISFIFO(status_of(dir.file("veltrona.txt")).st_mode));
         }},
        // --- The system refuses or misbehaves ---------------------------------------------
        {"a write of the new file that moves nothing",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root, 1, "Error 5: Input/output error (VELTRONA.TXT)", true,
         "veltrona: VELTRONA.TXT: writing: Input/output error\n", log_and_report, "pwrite 1 zero"},
        {"a write in place that moves nothing",
         [](const scratch_dir& dir, const scratch_dir&) {
             writable_report_in_closed_directory(dir);
         },
         user, 1, "Error 5: Input/output error (VELTRONA.TXT)", true,
         "veltrona: VELTRONA.TXT: writing: Input/output error\n", log_and_report, "pwrite 1 zero"},
        {"a file system that cannot reserve space, rewritten in place",
         [](const scratch_dir& dir, const scratch_dir&) {
             writable_report_in_closed_directory(dir);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         std::string("fallocate 1 ").append(std::to_string(EOPNOTSUPP))},
        {"a file system without the call to reserve space, rewritten in place",
         [](const scratch_dir& dir, const scratch_dir&) {
             writable_report_in_closed_directory(dir);
         },
         user,
         0,
         done,
         false,
         {},
         log_and_report,
         std::string("fallocate 1 ").append(std::to_string(ENOSYS))},
        // With nothing under the name to rewrite, the refusal itself is the failure.
        {"a refused rename and no earlier report",
         [](const scratch_dir& dir, const scratch_dir&) { write_sample_log(dir); }, root, 1,
         "Error 1: Operation not permitted (VELTRONA.TXT)", true,
         "veltrona: VELTRONA.TXT: renaming: Operation not permitted\n",
         std::vector<std::string>{"USERLOG.BBS"}, "rename 1 1"},
        {"a refused rename over a link under the report's name",
         [](const scratch_dir& dir, const scratch_dir& elsewhere) {
             write_sample_log(dir);
             elsewhere.write("target", earlier_report);
             ASSERT_EQ(symlink(elsewhere.file("target").c_str(), dir.file("VELTRONA.TXT").c_str()),
                       0);
         },
         root, 1, "Error 1: Operation not permitted (VELTRONA.TXT)", true,
         "veltrona: VELTRONA.TXT: renaming: Operation not permitted\n", log_and_report,
         "rename 1 1",
         [](const scratch_dir& dir, const scratch_dir& elsewhere) {
             EXPECT_TRUE(S_ISLNK(status_of(dir.file("VELTRONA.TXT")).st_mode));
             EXPECT_EQ(elsewhere.read("target"), earlier_report);
         }},
        {"a sync of the directory that fails once the report is in place",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root, 0, done, false, not_synced("Input/output error"), log_and_report, "fsync 2 5"},
        {"a directory that cannot be synced by its nature (EINVAL)",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root,
         0,
         done,
         false,
         {},
         log_and_report,
         "fsync 2 22"},
        {"a directory on a file system that syncs no directory (EROFS)",
         [](const scratch_dir& dir, const scratch_dir&) {
             write_sample_log(dir);
             dir.write("VELTRONA.TXT", earlier_report);
         },
         root,
         0,
         done,
         false,
         {},
         log_and_report,
         "fsync 2 30"},
    };
}

std::vector<adversary_case> adversary_cases() {
    std::vector<adversary_case> cases = link_and_permission_cases();
    for (adversary_case& c : name_and_system_cases()) cases.push_back(std::move(c));
    return cases;
}

TEST(Adversary, EachCaseEndsAsItShouldAndKeepsTheRules) {
    if (!unprivileged_user()) GTEST_SKIP() << "the cases need root to set them up";
    for (const adversary_case& c : adversary_cases()) {
        // Under qemu's user mode a preloaded library binds the emulator, not the program.
        if (!c.fault.empty() && testing::emulated()) continue;
        SCOPED_TRACE(c.name);
        scratch_dir dir, elsewhere;
        c.setup(dir, elsewhere);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string earlier = dir.read("VELTRONA.TXT");
        const bool had_report = dir.exists("VELTRONA.TXT");
        const ino_t inode = had_report ? status_of(dir.file("VELTRONA.TXT")).st_ino : 0;
        const readers before = readers_of(dir.file("VELTRONA.TXT"));
        const preload library;
        run_options options{.keys_from_null = true,
                            .user = c.user == root ? std::nullopt : c.user,
                            .groups = c.groups,
                            .timeout_ms = no_hang_ms};
        if (!c.fault.empty()) options.environment = library.environment(c.fault);
        const run_output run = run_veltrona(dir, options);
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        const std::vector<std::string> rows = screen_rows(run.out);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), c.last_row);
        if (c.last_row == done) {
            EXPECT_EQ(rows, sample().rows);
        }
        EXPECT_EQ(run.err, c.complaint);
        expect_the_rules(dir, run, earlier, c.names, c.exit_code != 2);
        EXPECT_TRUE(dir.read("VELTRONA.TXT") == (c.keeps_earlier ? earlier : sample().report))
            << (c.keeps_earlier ? "the earlier report is not kept" : "no new report");
        if (c.keeps_earlier && had_report) expect_same_file(dir.file("VELTRONA.TXT"), inode);
        expect_no_reader_gained(before, readers_of(dir.file("VELTRONA.TXT")));
        if (c.check) c.check(dir, elsewhere);
    }
}

// A refused rename, as in a sticky directory or for a report bind-mounted in place, falls
// back to the rewrite in place: the same file, its owner and access kept.
TEST(Adversary, RefusedRenameRewritesTheSameFile) {
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    for (const char* fault : {"rename 1 1", "rename 1 16", "rename 1 18"}) {
        SCOPED_TRACE(fault);
        scratch_dir dir;
        write_sample_log(dir);
        dir.write("VELTRONA.TXT", earlier_report);
        ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0640), 0);
        const ino_t inode = status_of(dir.file("VELTRONA.TXT")).st_ino;
        const preload library;
        const run_output run = run_veltrona(dir, {.keys_from_null = true,
                                                  .timeout_ms = no_hang_ms,
                                                  .environment = library.environment(fault)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        expect_the_rules(dir, run, earlier_report, log_and_report);
        expect_same_file(dir.file("VELTRONA.TXT"), inode);
        EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_mode & 07777, 0640u);
    }
}

// A second run that finds the report being rewritten in place leaves it to the first; so
// does one that finds it held by a sysop's job with flock(1), which is another lock.
TEST(Adversary, ReportLockedByAnotherRunIsNotRewrittenAsWell) {
    if (!unprivileged_user()) GTEST_SKIP() << "the case needs root to set it up";
    for (const bool with_flock : {false, true}) {
        SCOPED_TRACE(with_flock ? "held with flock" : "held with a lock of the open file");
        scratch_dir dir;
        writable_report_in_closed_directory(dir);
        const int held = open(dir.file("VELTRONA.TXT").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(with_flock ? flock(held, LOCK_EX) : fcntl(held, F_OFD_SETLK, &whole), 0);
        const run_output run =
            run_veltrona(dir, {.keys_from_null = true, .user = nobody(), .timeout_ms = no_hang_ms});
        close(held);
        chmod(dir.path.c_str(), 0777);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(screen_rows(run.out).back(),
                  "Error 11: Resource temporarily unavailable (VELTRONA.TXT)");
        expect_the_rules(dir, run, earlier_report, log_and_report);
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    }
}

// True once `pid` has ended; it stays to be collected.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Two rewrites in place at once, in the order that once destroyed the report: the first
// run waits at its first write, the second at its first change of the length, which a run
// without the lock must never reach; then the first goes on, and the second after it.
TEST(Adversary, SecondRewriteInPlaceWithoutTheLockChangesNothing) {
    if (!unprivileged_user()) GTEST_SKIP() << "the rewrite in place needs an unprivileged user";
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    scratch_dir dir;
    writable_report_in_closed_directory(dir);
    const preload first_library, second_library;
    first_library.make_gate();
    second_library.make_gate();
    const run_options options{.keys_from_null = true, .user = nobody(), .timeout_ms = no_hang_ms};
    run_options first_options = options;
    first_options.environment = first_library.environment("pwrite 1 pause");
    running_veltrona first = start_veltrona(dir, first_options);
    ASSERT_TRUE(first_library.paused());
    run_options second_options = options;
    second_options.environment = second_library.environment("ftruncate 1 pause");
    running_veltrona second = start_veltrona(dir, second_options);
    bool second_paused = false;
    for (int waited_ms = 0; waited_ms < no_hang_ms && !has_ended(second.pid); ++waited_ms) {
        if ((second_paused = second_library.aside.exists("reached"))) break;
        const timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    first_library.release();
    const run_output first_run = finish_veltrona(first);
    if (second_paused) second_library.release();
    const run_output second_run = finish_veltrona(second);
    chmod(dir.path.c_str(), 0777);
    EXPECT_FALSE(second_paused) << "the second run changes the length without the lock";
    EXPECT_EQ(first_run.exit_code, 0) << first_run.err;
    EXPECT_EQ(second_run.exit_code, 1);
    EXPECT_EQ(screen_rows(second_run.out).back(),
              "Error 11: Resource temporarily unavailable (VELTRONA.TXT)");
    expect_the_rules(dir, first_run, earlier_report, log_and_report);
    EXPECT_TRUE(dir.read("VELTRONA.TXT") == sample().report) << "no new report";
}

// A run killed while its new file is written, before or after that file takes the earlier
// report's mode, leaves it behind; the next run removes it.
TEST(Adversary, NewFileOfAKilledRunIsRemovedByTheNextRun) {
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    for (const char* killed_at : {"pwrite 1 pause", "fsync 1 pause"}) {
        SCOPED_TRACE(killed_at);
        scratch_dir dir;
        write_sample_log(dir);
        dir.write("VELTRONA.TXT", earlier_report);
        ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0644), 0);
        const preload library;
        library.make_gate();
        running_veltrona killed =
            start_veltrona(dir, {.keys_from_null = true,
                                 .timeout_ms = no_hang_ms,
                                 .environment = library.environment(killed_at)});
        ASSERT_TRUE(library.paused());
        ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
        EXPECT_EQ(finish_veltrona(killed).signal, SIGKILL);
        ASSERT_EQ(dir.names().size(), 3u) << "no file left to remove";
        const run_output run =
            run_veltrona(dir, {.keys_from_null = true, .timeout_ms = no_hang_ms});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        expect_the_rules(dir, run, earlier_report, log_and_report);
        EXPECT_TRUE(dir.read("VELTRONA.TXT") == sample().report) << "no new report";
    }
}

// A run that meets another run's new file while that run lives leaves it alone, from its
// creation to its rename, the moment after its close included; that run then completes.
TEST(Adversary, NewFileOfALiveRunIsKeptByAnotherRun) {
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    for (const char* waits_at : {"pwrite 1 pause", "rename 1 pause"}) {
        SCOPED_TRACE(waits_at);
        scratch_dir dir;
        write_sample_log(dir);
        dir.write("VELTRONA.TXT", earlier_report);
        const preload library;
        library.make_gate();
        running_veltrona live = start_veltrona(dir, {.keys_from_null = true,
                                                     .timeout_ms = no_hang_ms,
                                                     .environment = library.environment(waits_at)});
        ASSERT_TRUE(library.paused());
        const std::vector<std::string> while_live = dir.names();
        ASSERT_EQ(while_live.size(), 3u);
        const run_output other =
            run_veltrona(dir, {.keys_from_null = true, .timeout_ms = no_hang_ms});
        EXPECT_EQ(other.exit_code, 0) << other.err;
        EXPECT_EQ(dir.names(), while_live) << "the live run's new file was taken";
        library.release();
        const run_output run = finish_veltrona(live);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        expect_the_rules(dir, run, earlier_report, log_and_report);
        EXPECT_TRUE(dir.read("VELTRONA.TXT") == sample().report) << "no new report";
    }
}

// Two runs at once, both rewriting in place: the second finds the first at work and
// leaves the report to it, which then completes it.
TEST(Adversary, SecondRunWhileTheFirstRewritesInPlaceLeavesTheReportToIt) {
    if (!unprivileged_user()) GTEST_SKIP() << "the rewrite in place needs an unprivileged user";
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    scratch_dir dir;
    writable_report_in_closed_directory(dir);
    const preload library;
    library.make_gate();
    running_veltrona first =
        start_veltrona(dir, {.keys_from_null = true,
                             .user = nobody(),
                             .timeout_ms = no_hang_ms,
                             .environment = library.environment("pwrite 1 pause")});
    ASSERT_TRUE(library.paused());
    const run_output second =
        run_veltrona(dir, {.keys_from_null = true, .user = nobody(), .timeout_ms = no_hang_ms});
    library.release();
    const run_output run = finish_veltrona(first);
    chmod(dir.path.c_str(), 0777);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(screen_rows(second.out).back(),
              "Error 11: Resource temporarily unavailable (VELTRONA.TXT)");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    expect_the_rules(dir, run, earlier_report, log_and_report);
    EXPECT_TRUE(dir.read("VELTRONA.TXT") == sample().report) << "no new report";
}

// While the new report is written, only its owner may read it, whatever the earlier
// report's mode; it takes its final mode before it takes the report's name.
TEST(Adversary, NewReportIsReadableByNoOneElseWhileItIsWritten) {
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    for (const bool with_earlier : {true, false}) {
        SCOPED_TRACE(with_earlier ? "an earlier report of mode 0600" : "no earlier report");
        scratch_dir dir;
        write_sample_log(dir);
        if (with_earlier) {
            dir.write("VELTRONA.TXT", earlier_report);
            ASSERT_EQ(chmod(dir.file("VELTRONA.TXT").c_str(), 0600), 0);
        }
        const preload library;
        library.make_gate();
        running_veltrona running =
            start_veltrona(dir, {.keys_from_null = true,
                                 .timeout_ms = no_hang_ms,
                                 .environment = library.environment("pwrite 1 pause")});
        ASSERT_TRUE(library.paused());
        std::vector<std::string> temporary;
        for (const std::string& name : dir.names()) {
            if (name != "USERLOG.BBS" && name != "VELTRONA.TXT") temporary.push_back(name);
        }
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_EQ(status_of(dir.file(temporary[0])).st_mode & 07777, 0600u);
        library.release();
        const run_output run = finish_veltrona(running);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        expect_the_rules(dir, run, with_earlier ? earlier_report : "", log_and_report);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(status_of(dir.file("VELTRONA.TXT")).st_mode & 07777,
                  with_earlier ? 0600u : 0666u & ~mask);
    }
}

// A run ended by a signal it handled, not by the signal's default action: the screen
// is written as the run left it, as a terminal would be given back its settings.
void expect_the_final_screen(const run_output& run) {
    const std::vector<std::string> rows = screen_rows(run.out);
    ASSERT_FALSE(rows.empty()) << "no final screen: the signal was not handled";
    EXPECT_EQ(rows[0], sample().rows.at(0));
}

// A signal that arrives while the report is rewritten in place ends the run by that
// signal once the rewrite is complete; the same for one while the new file is written.
// Every signal of the system's range that would end a run is tried: SIGPWR, SIGSTKFLT,
// the real-time signals, and the crash signals sent with kill, which are held back as
// well. None leaves a core file, even where core files are allowed.
TEST(Adversary, SignalDuringTheReplacementEndsTheRunAfterIt) {
    if (testing::emulated())
        GTEST_SKIP() << "the calls of an emulated program cannot be slowed or failed";
    if (!unprivileged_user()) GTEST_SKIP() << "the rewrite in place needs an unprivileged user";
    for (const bool in_place : {true, false}) {
        for (const int signal : signals_that_end_a_run()) {
            SCOPED_TRACE(std::string(in_place ? "in place, " : "new file, ") + strsignal(signal));
            scratch_dir dir;
            if (in_place) {
                writable_report_in_closed_directory(dir);
            } else {
                write_sample_log(dir);
                dir.write("VELTRONA.TXT", earlier_report);
            }
            const preload library;
            library.make_gate();
            running_veltrona running = start_veltrona(
                dir, {.keys_from_null = true,
                      .user = in_place ? unprivileged_user() : std::nullopt,
                      .core_size_limit = RLIM_INFINITY,
                      .timeout_ms = no_hang_ms,
                      // The write over the earlier report, in place.
                      .environment =
                          library.environment(in_place ? "pwrite 2 pause" : "pwrite 1 pause")});
            ASSERT_TRUE(library.paused());
            ASSERT_EQ(kill(running.pid, signal), 0);
            library.release();
            const run_output run = finish_veltrona(running);
            chmod(dir.path.c_str(), 0777);
            EXPECT_EQ(run.signal, signal);
            EXPECT_FALSE(run.core_dumped);
            expect_the_final_screen(run);
            expect_the_rules(dir, run, earlier_report, log_and_report);
            EXPECT_TRUE(dir.read("VELTRONA.TXT") == sample().report) << "no new report";
        }
    }
}

// A crash of the program itself while the new file is written removes that file on its
// way out, and writes no core file: the earlier report stays, and nothing else.
TEST(Adversary, CrashWhileTheNewFileIsWrittenLeavesNoTemporaryFile) {
    if (testing::emulated())
        GTEST_SKIP() << "the emulator handles the program's crash signals itself";
    scratch_dir dir;
    write_sample_log(dir);
    dir.write("VELTRONA.TXT", earlier_report);
    const preload library;
    const run_output run =
        run_veltrona(dir, {.keys_from_null = true,
                           .core_size_limit = RLIM_INFINITY,
                           .timeout_ms = no_hang_ms,
                           .environment = library.environment("pwrite 1 abort")});
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_FALSE(run.core_dumped);
    expect_the_rules(dir, run, earlier_report, log_and_report);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
}

// Signals ignored when the run starts, as nohup ignores the hangup (and a shell's
// `trap '' TERM` or its background jobs others), stay ignored: the run goes on to the
// end and writes its report. A nohup run survives its user's logout.
TEST(Adversary, SignalsIgnoredAtStartStayIgnored) {
    const std::vector<int> ignored = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGRTMIN};
    scratch_dir dir;
    write_sample_log(dir);
    dir.write("VELTRONA.TXT", earlier_report);
    const preload library;
    library.make_gate();
    running_veltrona running =
        start_veltrona(dir, {.keys_from_null = true,
                             .ignored_signals = ignored,
                             .timeout_ms = no_hang_ms,
                             .environment = library.environment("read 1 pause")});
    ASSERT_TRUE(library.paused());
    for (const int signal : ignored) ASSERT_EQ(kill(running.pid, signal), 0);
    library.release();
    const run_output run = finish_veltrona(running);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(screen_rows(run.out), sample().rows);
    expect_the_rules(dir, run, earlier_report, log_and_report);
}

// A break or termination signal ends the run before the console is next written: no
// "NOT FOUND", no bad-length lines and no "Error" line after it, and no exit status of
// those; the run ends by the signal, the screen as it stood.
TEST(Adversary, SignalEndsTheRunBeforeTheNextConsoleWrite) {
    if (testing::emulated()) GTEST_SKIP() << "the calls of an emulated program cannot be slowed";
    struct signal_case {
        std::string name;
        std::function<void(const scratch_dir&)> set_up;
        bool unprivileged;  // run as the unprivileged user, not as the suite's
        std::string paused_call;
        std::vector<std::string> rows;
    };
    const std::string& title = sample().rows.at(0);
    const std::vector<signal_case> cases = {
        {"while the user log is looked for, and there is none",
         [](const scratch_dir&) {},
         false,
         "opendir 1 pause",
         {title}},
        {"while the user log of a bad length is opened",
         [](const scratch_dir& dir) { dir.write("USERLOG.BBS", std::string(1000, '\0')); },
         false,
         "open 1 pause",
         {title, "", "Reading USERLOG.BBS:"}},
        {"while a user log that cannot be read is opened",
         [](const scratch_dir& dir) {
             write_sample_log(dir);
             ASSERT_EQ(chmod(dir.file("USERLOG.BBS").c_str(), 0600), 0);
         },
         true,
         "open 1 pause",
         {title, "", "Reading USERLOG.BBS:"}},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && !unprivileged_user()) continue;  // the suite is not root
        scratch_dir dir;
        c.set_up(dir);
        dir.write("VELTRONA.TXT", earlier_report);
        const std::vector<std::string> names = dir.names();
        const preload library;
        library.make_gate();
        running_veltrona running =
            start_veltrona(dir, {.keys_from_null = true,
                                 .user = c.unprivileged ? unprivileged_user() : std::nullopt,
                                 .timeout_ms = no_hang_ms,
                                 .environment = library.environment(c.paused_call)});
        ASSERT_TRUE(library.paused());
        ASSERT_EQ(kill(running.pid, SIGTERM), 0);
        library.release();
        const run_output run = finish_veltrona(running);
        EXPECT_EQ(run.signal, SIGTERM);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(screen_rows(run.out), c.rows);
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), names);
    }
}

// A closed output pipe, as in `veltrona | true`: the report is written, and the run says
// that standard output failed rather than dying of SIGPIPE.
TEST(Adversary, OutputPipeWithNoReaderIsAFailureOfStandardOutput) {
    scratch_dir dir;
    write_sample_log(dir);
    dir.write("VELTRONA.TXT", earlier_report);
    const run_output run = run_veltrona(
        dir, {.keys_from_null = true, .timeout_ms = no_hang_ms, .stdout_reader_gone = true});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "veltrona: standard output: writing: Broken pipe\n");
    EXPECT_TRUE(dir.read("VELTRONA.TXT") == sample().report) << "no new report";
    EXPECT_EQ(dir.names(), log_and_report);
}

// Ctrl+\, the crash signals and every other signal that would end a run end it by their
// signal during the scan, but leave no core file with user-log data in it, even where
// core files are allowed.
TEST(Adversary, SignalsThatDumpCoreLeaveNoCoreFile) {
    if (emulated()) GTEST_SKIP() << "the emulator handles the program's crash signals itself";
    for (const int signal : signals_that_end_a_run()) {
        SCOPED_TRACE(strsignal(signal));
#if VELTRONA_SANITIZED
        // The sanitizer's runtime reports these itself, and ends the run with a status.
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE) continue;
#endif
        scratch_dir dir;
        make_sparse_log(dir, 10'000'000);
        dir.write("VELTRONA.TXT", earlier_report);
        running_veltrona running = start_veltrona(
            dir,
            {.keys_from_null = true, .core_size_limit = RLIM_INFINITY, .timeout_ms = no_hang_ms});
        ASSERT_TRUE(wait_until_reading(running, dir.file("USERLOG.BBS")));
        ASSERT_EQ(kill(running.pid, signal), 0);
        const run_output run = finish_veltrona(running);
        EXPECT_EQ(run.signal, signal);
        EXPECT_FALSE(run.core_dumped);
        expect_the_final_screen(run);
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), log_and_report);
    }
}

}  // namespace
}  // namespace veltrona::testing
