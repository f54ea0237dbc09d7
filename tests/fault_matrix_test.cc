// The program under faults of its surroundings: a full disk, refused permissions, a user
// log that shrinks or grows while it is read, names that are not regular files, links
// and termination signals. Every case checks the exit code, the screen, the earlier
// report byte for byte and the directory's names (nothing left behind).

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "userlog/user_log.h"

namespace veltrona::testing {
namespace {

// Runs the program in a scratch directory with one thing wrong in its surroundings, then compares
// the exit code, the screen, the error text and the files left behind with what that fault should
// give. Expected screens and reports come from one fault-free run over the same sample log, cached
// on first use, so a test that differs from it shows the effect of the fault alone. Faults that
// must strike during a scan need a fixed order: start, wait until the log is being read,
// interfere, then finish and collect the output.
const std::string& title = title_row;
// Compared element by element with `names()`, so the order of the entries matters as well as their
// number. A leftover working file would make the list longer and fail the comparison.
const std::vector<std::string> log_and_report = {"USERLOG.BBS", "VELTRONA.TXT"};
const std::vector<std::string> log_only = {"USERLOG.BBS"};
// Opening a FIFO can block until somebody opens its other end. This limit of 20 seconds turns such
// a wait into a failed check instead of a test run that never ends.
constexpr int no_hang_ms = 20000;
// Once the program has read more than its first block of records, it has drawn a
// record block: the screen of a scan stopped after that point is known.
constexpr std::uint64_t first_block = read_block_records * record_size;

// A normal run over the sample log of 50 users: its screen and its report.
struct reference_run {
    std::vector<std::string> rows;
    std::string report;
};

// The static local makes the first caller pay for the run, and later callers get the same object.
// The lambda checks with EXPECT because ASSERT returns without a value and cannot be used in a
// function that has a result. The log here must be made exactly as in the tests that compare
// against it: the same name and the same 50 users.
const reference_run& sample_reference() {
    static const reference_run reference = [] {
        scratch_dir dir;
        make_sample_log(dir, "USERLOG.BBS", 50);
        const run_output run = run_veltrona(dir);
        EXPECT_EQ(run.exit_code, 0);
        return reference_run{screen_rows(run.out), dir.read("VELTRONA.TXT")};
    }();
    return reference;
}

// The reference screen up to "Writing: VELTRONA.TXT", then the error line.
std::vector<std::string> failed_writing(const std::string& error_line) {
    std::vector<std::string> rows = sample_reference().rows;
    // Works on a copy, so the shared reference stays whole. Thirteen rows are kept, indexes 0 to
    // 12, and the error line becomes row 13, which gives a screen of 14 rows. If the normal screen
    // gains or loses a row before the writing line, this number has to follow.
    rows.resize(13);
    rows.push_back(error_line);
    return rows;
}

// The screen of a scan over zero records that stopped before its end: the block of
// whichever record came last, then the rows `after`.
void expect_stopped_scan(const std::vector<std::string>& rows,
                         const std::vector<std::string>& after) {
    const std::vector<std::string> head = {
        title, "", "Reading USERLOG.BBS: 10,000,000 users found.", "Preocessing..."};
    const std::vector<std::string> block = {"  Name:",        "  Priv:  0",     "  A1: ........",
                                            "  A2: ........", "  A3: ........", "  A4: ........"};
    // Eleven is 4 head rows, 1 record row and 6 block rows. The size must be asserted first, since
    // the indexes and iterator ranges below would run past the end of a shorter screen. A failure
    // here leaves only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(rows.size(), 11 + after.size());
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4), head);
    EXPECT_TRUE(rows[4].starts_with("  Record: ")) << rows[4];
    // The number of the last record drawn depends on timing, so only its prefix is fixed. The one
    // value ruled out is the final record, which would mean the scan had reached its end before
    // the fault struck.
    EXPECT_NE(rows[4], "  Record: 10000000");
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 5, rows.begin() + 11), block);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 11, rows.end()), after);
}

// --- The disk fills up while the report is written ---------------------------------

TEST(FaultMatrix, DiskFullAtEveryPointOfTheReport) {
    // The limits run from no byte at all to all but the last one, so the failure falls at the
    // start, inside and at the very end of the report. With `size - 1` only a single byte is
    // refused, which a program that ignored the result of its last write would miss.
    const std::uint64_t size = sample_reference().report.size();
    for (const std::uint64_t limit :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, size / 2, size - 1}) {
        for (const bool with_earlier : {true, false}) {
            SCOPED_TRACE("limit " + std::to_string(limit) +
                         (with_earlier ? ", earlier report" : ""));
            scratch_dir dir;
            make_sample_log(dir, "USERLOG.BBS", 50);
            if (with_earlier) dir.write("VELTRONA.TXT", earlier_report);
            // A file-size limit stands in for the full disk, hence error 27, "File too large",
            // rather than the "No space left on device" of a device that is really full. The log
            // is made before the run and so is not subject to the limit.
            const run_output run = run_veltrona(dir, {.file_size_limit = limit});
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(screen_rows(run.out),
                      failed_writing("Error 27: File too large (VELTRONA.TXT)"));
            EXPECT_EQ(run.err, "veltrona: VELTRONA.TXT: writing: File too large\n");
            if (with_earlier) {
                EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
            }
            EXPECT_EQ(dir.names(), with_earlier ? log_and_report : log_only);
        }
    }
}

// The counterpart of the `size - 1` case above: one byte more and the run must succeed. It also
// shows that no file written on the way to the report grows larger than the report itself.
TEST(FaultMatrix, RoomForExactlyTheReportIsEnough) {
    scratch_dir dir;
    make_sample_log(dir, "USERLOG.BBS", 50);
    dir.write("VELTRONA.TXT", earlier_report);
    const run_output run = run_veltrona(dir, {.file_size_limit = sample_reference().report.size()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screen_rows(run.out), sample_reference().rows);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), sample_reference().report);
    EXPECT_EQ(dir.names(), log_and_report);
}

TEST(FaultMatrix, FullStandardOutputIsAFailureEvenAfterTheReport) {
    scratch_dir dir;
    make_sample_log(dir, "USERLOG.BBS", 50);
    // Writes to `/dev/full` fail with "No space left on device" on Linux. The screen text goes
    // there too, so there is no screen to compare and the error text and the report have to tell
    // the outcome.
    const run_output run = run_veltrona(dir, {.stdout_file = "/dev/full"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "veltrona: standard output: writing: No space left on device\n");
    EXPECT_EQ(dir.read("VELTRONA.TXT"), sample_reference().report);  // the run itself succeeded
    EXPECT_EQ(dir.names(), log_and_report);
}

// --- Permissions, for an unprivileged user ------------------------------------------

TEST(FaultMatrix, UnwritableDirectoryWithoutAWritableReportKeepsTheEarlierReport) {
    for (const bool with_earlier : {true, false}) {
        SCOPED_TRACE(with_earlier ? "earlier report, not writable" : "no earlier report");
        scratch_dir dir;
        make_sample_log(dir, "USERLOG.BBS", 50);
        if (with_earlier) {
            dir.write("VELTRONA.TXT", earlier_report);
            // The mode of the file matters as much as that of the directory: a report the user may
            // write would be rewritten in place, as the next test shows, and the run would
            // succeed.
            chmod(dir.file("VELTRONA.TXT").c_str(), 0444);
        }
        // Mode 0555 still lets the user list the directory and open the log, but not create,
        // rename or remove names. The change is asserted, because in a writable directory the run
        // would prove nothing.
        ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
        // Root is not held back by permission bits, so the program has to run as another user for
        // the modes above to have any effect.
        const run_output run = run_veltrona(dir, {.user = unprivileged_user()});
        // Write access comes back before the first check, so the directory is usable again
        // whatever the checks find.
        chmod(dir.path.c_str(), 0777);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(screen_rows(run.out),
                  failed_writing("Error 13: Permission denied (VELTRONA.TXT)"));
        // The earlier report is refused as it is looked up; without one, the new file
        // beside it cannot be made.
        EXPECT_EQ(run.err, with_earlier ? "veltrona: VELTRONA.TXT: opening: Permission denied\n"
                                        : "veltrona: VELTRONA.TXT: creating: Permission denied\n");
        if (with_earlier) {
            EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        }
        EXPECT_EQ(dir.names(), with_earlier ? log_and_report : log_only);
    }
}

// A report handed to the user in a directory the user may not write: no new file can
// take its place, so it is rewritten where it stands. A file-size limit too small for
// the new report fails before a byte of the earlier one changes.
TEST(FaultMatrix, WritableReportInAnUnwritableDirectoryIsRewrittenInPlace) {
    const std::string& report = sample_reference().report;
    // An earlier report of 100,000 bytes tests the cut after rewriting in place: if the file were
    // not shortened to the new length, a tail of x's would follow the new text and the comparison
    // would fail.
    const std::string longer_report(100000, 'x');
    struct limit_case {
        std::string name;
        std::optional<std::uint64_t> limit;
        bool fits;
    };
    const std::vector<limit_case> limits = {
        {"no limit", std::nullopt, true},
        {"limit of the new length", report.size(), true},
        {"limit a byte short", report.size() - 1, false},
    };
    for (const std::string& earlier : {earlier_report, longer_report}) {
        for (const limit_case& c : limits) {
            SCOPED_TRACE(c.name + ", earlier report of " + std::to_string(earlier.size()));
            scratch_dir dir;
            make_sample_log(dir, "USERLOG.BBS", 50);
            dir.write("VELTRONA.TXT", earlier);
            // The file belongs to the user running the test, so write permission for others is
            // what lets the unprivileged user rewrite it.
            chmod(dir.file("VELTRONA.TXT").c_str(), 0666);
            struct stat before {};
            ASSERT_EQ(stat(dir.file("VELTRONA.TXT").c_str(), &before), 0);
            ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
            const run_output run =
                run_veltrona(dir, {.file_size_limit = c.limit, .user = unprivileged_user()});
            chmod(dir.path.c_str(), 0777);
            if (c.fits) {
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_EQ(screen_rows(run.out), sample_reference().rows);
                EXPECT_EQ(dir.read("VELTRONA.TXT"), report);
            } else {
                EXPECT_EQ(run.exit_code, 1);
                EXPECT_EQ(screen_rows(run.out),
                          failed_writing("Error 27: File too large (VELTRONA.TXT)"));
                EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier);
            }
            struct stat after {};
            ASSERT_EQ(stat(dir.file("VELTRONA.TXT").c_str(), &after), 0);
            // Replacing the file by a rename would give the name a new inode, and then the owner
            // and mode could change too. Equal inode numbers before and after show that the
            // contents were written into the existing file.
            EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(dir.names(), log_and_report);
        }
    }
}

// --- The user log changes while it is read -------------------------------------------

TEST(FaultMatrix, LogCutShortWhileTheScanRuns) {
    scratch_dir dir;
    // Ten million records of 512 bytes make 5,120,000,000 bytes, but a sparse file takes hardly
    // any disk space and its holes read as zeros. The length keeps the scan running long enough to
    // interfere with it.
    make_sparse_log(dir, 10'000'000);
    dir.write("VELTRONA.TXT", earlier_report);
    running_veltrona running = start_veltrona(dir, {.keys_from_null = true});
    // Cutting the log before a record block is on the screen would leave fewer rows than
    // `expect_stopped_scan` expects. Waiting until the read position has passed the first block
    // rules that out.
    ASSERT_TRUE(wait_until_reading(running, dir.file("USERLOG.BBS"), first_block));
    ASSERT_EQ(truncate(dir.file("USERLOG.BBS").c_str(), 0), 0);
    const run_output run = finish_veltrona(running);
    EXPECT_EQ(run.exit_code, 1);
    expect_stopped_scan(screen_rows(run.out),
                        {"Error 5: File cut short while it was read (USERLOG.BBS)"});
    EXPECT_EQ(run.err, "veltrona: USERLOG.BBS: reading: File cut short while it was read\n");
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), log_and_report);
}

TEST(FaultMatrix, RecordsAddedWhileTheScanRunsAreNotCounted) {
    scratch_dir dir;
    make_sparse_log(dir, 10'000'000);
    running_veltrona running = start_veltrona(dir, {.keys_from_null = true});
    // No position is needed here, only that reading has begun, since this run goes on to the end
    // and its whole screen is known.
    ASSERT_TRUE(wait_until_reading(running, dir.file("USERLOG.BBS")));
    // The name and level differ from the zero records around them, so the record would show if it
    // were read: the last record would be 10000001 and the report would contain "SYSOP".
    const user_record sysop = make_record({.name = "LATE SYSOP", .level = 255});
    const int fd = open(dir.file("USERLOG.BBS").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, sysop.data(), sysop.size()), 512);
    close(fd);
    const run_output run = finish_veltrona(running);
    EXPECT_EQ(run.exit_code, 0);
    const auto rows = screen_rows(run.out);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[2], "Reading USERLOG.BBS: 10,000,000 users found.");
    EXPECT_EQ(rows[4], "  Record: 10000000");
    EXPECT_EQ(rows[14], "Done.");
    const std::string report = dir.read("VELTRONA.TXT");
    EXPECT_NE(report.find("\r\n Priv   0: 1E+7 users\r\n\r\nBilling"), std::string::npos);
    EXPECT_EQ(report.find("SYSOP"), std::string::npos);
    EXPECT_EQ(dir.names(), log_and_report);
}

// --- Names that are not regular files -------------------------------------------------

enum class trap { fifo, device_link, device_node, dangling_link, directory_link, link_loop };

TEST(FaultMatrix, LogThatIsNoRegularFileCountsAsMissingAndNothingWaits) {
    for (const trap kind : {trap::fifo, trap::device_link, trap::device_node, trap::dangling_link,
                            trap::directory_link, trap::link_loop}) {
        // A scoped enum has no stream output, so the trace shows the position in the list: 0 is
        // the FIFO and 5 the link loop.
        SCOPED_TRACE(static_cast<int>(kind));
        scratch_dir dir, elsewhere;
        const std::string log = dir.file("USERLOG.BBS");
        switch (kind) {
            case trap::fifo:
                ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
                break;
            case trap::device_link:
                ASSERT_EQ(symlink("/dev/zero", log.c_str()), 0);
                break;
            case trap::device_node:
                if (geteuid() != 0 || mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
                    // Inside the switch, `continue` moves the surrounding loop to the next kind,
                    // so this one is passed over without any check where the device cannot be
                    // made.
                    continue;  // making a device needs root, and a container may refuse it
                }
                break;
            case trap::dangling_link:
                ASSERT_EQ(symlink(elsewhere.file("gone").c_str(), log.c_str()), 0);
                break;
            case trap::directory_link:
                ASSERT_EQ(symlink(elsewhere.path.c_str(), log.c_str()), 0);
                break;
            case trap::link_loop:
                // As `ln -s USERLOG.BBS USERLOG.BBS`: a name that leads nowhere, not a
                // failure to read.
                ASSERT_EQ(symlink("USERLOG.BBS", log.c_str()), 0);
                break;
        }
        dir.write("VELTRONA.TXT", earlier_report);
        const run_output run = run_veltrona(dir, {.timeout_ms = no_hang_ms});
        EXPECT_FALSE(run.timed_out);
        // A missing log has its own exit code, 2, apart from the 1 of a failed read or write, and
        // the program must end this way before it touches the earlier report.
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(screen_rows(run.out),
                  (std::vector<std::string>{title, "", "ERROR: USERLOG.BBS NOT FOUND."}));
        EXPECT_EQ(run.err, "veltrona: USERLOG.BBS not found\n");
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), log_and_report);
        // The links point into this second directory. It must stay empty, which shows that opening
        // the log did not create the missing target of the dangling link.
        EXPECT_TRUE(elsewhere.names().empty());
    }
}

// --- Traps under the report's name -----------------------------------------------------

TEST(FaultMatrix, LinksUnderTheReportsNameAreNeverWrittenThrough) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "dangling symbolic link");
        scratch_dir dir, elsewhere;
        make_sample_log(dir, "USERLOG.BBS", 50);
        const std::string report = dir.file("VELTRONA.TXT");
        if (hard) {
            elsewhere.write("other name", earlier_report);
            // Hard links cannot cross file systems, so both scratch directories have to be on the
            // same one.
            ASSERT_EQ(link(elsewhere.file("other name").c_str(), report.c_str()), 0);
        } else {
            ASSERT_EQ(symlink(elsewhere.file("target").c_str(), report.c_str()), 0);
        }
        const run_output run = run_veltrona(dir);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(screen_rows(run.out), sample_reference().rows);
        struct stat st {};
        // `lstat` looks at the name itself. `stat` would follow a symbolic link and report a
        // regular file even if the link were still there and its target had been written.
        ASSERT_EQ(lstat(report.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), sample_reference().report);
        if (hard) {
            // Both names shared one inode before the run. Writing into the existing file would
            // have changed the text under the other name as well, so the old text here shows that
            // a new file took over the report's name.
            EXPECT_EQ(elsewhere.read("other name"), earlier_report);
            EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"other name"});
        } else {
            EXPECT_TRUE(elsewhere.names().empty());  // the target was never created
        }
        EXPECT_EQ(dir.names(), log_and_report);
    }
}

// The report is already written when the fault strikes: a file cannot be renamed over a directory,
// so the error names the renaming step. The new file must then be removed again, which the final
// list of names checks.
TEST(FaultMatrix, DirectoryUnderTheReportsNameIsLeftAlone) {
    scratch_dir dir;
    make_sample_log(dir, "USERLOG.BBS", 50);
    ASSERT_EQ(mkdir(dir.file("VELTRONA.TXT").c_str(), 0755), 0);
    const run_output run = run_veltrona(dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(screen_rows(run.out), failed_writing("Error 21: Is a directory (VELTRONA.TXT)"));
    EXPECT_EQ(run.err, "veltrona: VELTRONA.TXT: renaming: Is a directory\n");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("VELTRONA.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("VELTRONA.TXT")));
    EXPECT_EQ(dir.names(), log_and_report);
}

TEST(FaultMatrix, FifoUnderTheReportsNameIsReplacedWithoutWaiting) {
    scratch_dir dir;
    make_sample_log(dir, "USERLOG.BBS", 50);
    ASSERT_EQ(mkfifo(dir.file("VELTRONA.TXT").c_str(), 0666), 0);
    // Opening a FIFO for writing waits for a reader, and none exists here. The run can finish in
    // time only if the name is replaced without such an open.
    const run_output run = run_veltrona(dir, {.timeout_ms = no_hang_ms});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(screen_rows(run.out), sample_reference().rows);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("VELTRONA.TXT").c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));  // reading a FIFO here would wait for ever
    EXPECT_EQ(dir.read("VELTRONA.TXT"), sample_reference().report);
    EXPECT_EQ(dir.names(), log_and_report);
}

// --- Termination signals during a long scan --------------------------------------------

TEST(FaultMatrix, TerminationSignalDuringTheScanEndsTheRunByThatSignal) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        scratch_dir dir;
        make_sparse_log(dir, 10'000'000);
        dir.write("VELTRONA.TXT", earlier_report);
        running_veltrona running = start_veltrona(dir, {.keys_from_null = true});
        // Sending the signal only after the first block has been passed ensures that a record
        // block is on the screen, as the check of the stopped scan requires.
        ASSERT_TRUE(wait_until_reading(running, dir.file("USERLOG.BBS"), first_block));
        kill(running.pid, signal);
        const run_output run = finish_veltrona(running);
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(run.exit_code, -1);
        expect_stopped_scan(screen_rows(run.out), {});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), log_and_report);
    }
}

}  // namespace
}  // namespace veltrona::testing
