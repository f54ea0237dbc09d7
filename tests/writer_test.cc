/*
 * Runs replace_file against real files: each test sets up a scratch directory, tries to put the
 * new report under VELTRONA.TXT, then examines both the result and what lies around it. Success
 * must give the exact bytes and keep an earlier file's permissions; failure must leave the
 * directory as it was. USERLOG.BBS is only passed as a path and is never created here.
 */
#include "report/writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program_runner.h"

namespace veltrona {
namespace {

using testing::scratch_dir;

const std::string new_report = "new report\r\n";

// lstat reports a link as a link; stat would follow it and let a surviving link to a regular file
// pass an S_ISREG check.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(ReplaceFile, PutsTheWholeTextInPlaceAndLeavesNothingElse) {
    struct replace_case {
        const char* name;
        std::string earlier;  // empty: no earlier file
        mode_t earlier_mode;
    };
    // The longer text would show a stale tail after an overwrite in place, and two different modes
    // show that the mode is carried over, not fixed.
    const replace_case cases[] = {
        {"no earlier report", "", 0},
        {"a longer earlier report", std::string(100'000, 'x'), 0640},
        {"a shorter earlier report", "x", 0600},
    };
    for (const replace_case& c : cases) {
        scratch_dir dir;
        const std::string name = dir.file("VELTRONA.TXT");
        if (!c.earlier.empty()) {
            dir.write("VELTRONA.TXT", c.earlier);
            ASSERT_EQ(chmod(name.c_str(), c.earlier_mode), 0);
        }
        EXPECT_TRUE(replace_file(name, new_report, dir.file("USERLOG.BBS"))) << c.name;
        EXPECT_TRUE(dir.read("VELTRONA.TXT") == new_report) << c.name;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"}) << c.name;
        if (!c.earlier.empty()) {
            EXPECT_EQ(mode_of(name) & 0777, c.earlier_mode) << c.name;
        }
    }
}

TEST(ReplaceFile, ALinkUnderTheNameIsReplacedNotFollowed) {
    scratch_dir dir;
    dir.write("elsewhere", testing::earlier_report);
    ASSERT_EQ(symlink("elsewhere", dir.file("VELTRONA.TXT").c_str()), 0);
    EXPECT_TRUE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    EXPECT_TRUE(S_ISREG(mode_of(dir.file("VELTRONA.TXT"))));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
    EXPECT_EQ(dir.read("elsewhere"), testing::earlier_report);
}

TEST(ReplaceFile, AFailureLeavesWhatStoodThereAndNoNewFile) {
    scratch_dir dir;
    // A file cannot be renamed over a directory, and the entry inside keeps rmdir from clearing
    // the way, so the failure does not depend on permissions.
    ASSERT_EQ(mkdir(dir.file("VELTRONA.TXT").c_str(), 0755), 0);
    dir.write("VELTRONA.TXT/inside", "kept");
    EXPECT_FALSE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    EXPECT_TRUE(S_ISDIR(mode_of(dir.file("VELTRONA.TXT"))));
    EXPECT_EQ(dir.read("VELTRONA.TXT/inside"), "kept");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

}  // namespace
}  // namespace veltrona
