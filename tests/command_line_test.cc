// The program as a command: its arguments, and the names it finds in other letter case.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "program_runner.h"

namespace veltrona::testing {
namespace {

std::string users(std::size_t count) {
    std::vector<user_record> records;
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(make_record({.name = "U", .level = 10}));
    return as_bytes(records);
}

std::string count_line(std::size_t count) {
    return "Reading USERLOG.BBS: " + std::to_string(count) + " users found.";
}

// What a directory holds, name by name, to show that a run left it exactly as it was.
std::vector<std::pair<std::string, std::string>> contents(const scratch_dir& dir) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& name : dir.names()) result.emplace_back(name, dir.read(name));
    return result;
}

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Arguments, HelpAndVersionPrintAndTouchNothing) {
    struct argument_case {
        std::vector<std::string> arguments;
        std::string out_begins;
    };
    const argument_case cases[] = {
        {{"--version"}, "veltrona " VELTRONA_VERSION "\n"},
        {{"--help"}, "Usage: veltrona [--help | --version]\n"},
        {{"-h"}, "Usage: veltrona [--help | --version]\n"},
        // As in GNU's tools, a help switch among the options wins over anything else.
        {{"--help", "extra"}, "Usage: veltrona [--help | --version]\n"},
        {{"-h", "--help"}, "Usage: veltrona [--help | --version]\n"},
        {{"one", "--help"}, "Usage: veltrona [--help | --version]\n"},
        {{"--version", "--help"}, "Usage: veltrona [--help | --version]\n"},
        {{"x", "-h", "--", "y"}, "Usage: veltrona [--help | --version]\n"},
        {{"--help", "--"}, "Usage: veltrona [--help | --version]\n"},
        {{"--version", "--"}, "veltrona " VELTRONA_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        scratch_dir dir;
        dir.write("USERLOG.BBS", users(2));
        dir.write("VELTRONA.TXT", earlier_report);
        const auto before = contents(dir);
        const run_output run = run_veltrona(dir, {.keys = "\x1B", .arguments = c.arguments});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.out.starts_with(c.out_begins)) << run.out;
        EXPECT_EQ(run.out.find("QELM Userlog Reporting Utility"), std::string::npos);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(contents(dir), before);
    }
}

// Each line of a text, without its line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(Arguments, HelpNamesTheFilesTheKeysTheExitCodesAndTheManualInEightyColumns) {
    scratch_dir dir;
    const run_output run = run_veltrona(dir, {.arguments = {"--help"}});
    for (const char* needed :
         {"USERLOG.BBS", "VELTRONA.TXT", "Escape", "  0  ", "  1  ", "  2  ", "-h, --help",
          "--version", "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "man veltrona"})
        EXPECT_NE(run.out.find(needed), std::string::npos) << needed;
    // Usage, then what the program does in one line.
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[1], "");
    EXPECT_EQ(lines[2], "");
    // Shorter than the terminal, so that no line wraps.
    for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
    EXPECT_TRUE(dir.names().empty());
}

TEST(Arguments, VersionGivesTheCopyrightAndTheLicence) {
    scratch_dir dir;
    const std::vector<std::string> lines =
        lines_of(run_veltrona(dir, {.arguments = {"--version"}}).out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "veltrona " VELTRONA_VERSION);
    EXPECT_EQ(lines[1], "Copyright (C) 2026 The VELTRONA developers");
    EXPECT_TRUE(lines[2].starts_with("License MIT")) << lines[2];
    for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
}

TEST(Arguments, AnythingElseIsRefusedOnOneLineAndTouchesNothing) {
    struct refusal_case {
        std::vector<std::string> arguments;
        std::string named;  // the argument the complaint quotes
    };
    const refusal_case cases[] = {
        {{""}, "''"},
        {{"-"}, "'-'"},
        // "--" ends the options: what follows it is an argument, a switch's name too.
        {{"--", "x"}, "'x'"},
        {{"--", "--help"}, "'--help'"},
        {{"--", "--version"}, "'--version'"},
        {{"--", "--"}, "'--'"},
        {{"--version", "--", "x"}, "'x'"},
        {{"-v"}, "'-v'"},
        {{"--Version"}, "'--Version'"},
        {{"--help=all"}, "'--help=all'"},
        {{"USERLOG.BBS"}, "'USERLOG.BBS'"},
        {{"--version", "--version"}, "'--version'"},
        {{"--version", "extra"}, "'extra'"},
        {{"line\nbreak"}, "'line?break'"},
        {{"\x1B[2J"}, "'?[2J'"},
        {{"\xC2\x9B"
          "2J"},
         "'??2J'"},  // U+009B, a CSI of its own in UTF-8
        {{"\x9B"
          "2J"},
         "'?2J'"},  // the same in an 8-bit code page
        {{"caf\xC3\xA9"}, "'caf\?\?'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        scratch_dir dir;
        dir.write("USERLOG.BBS", users(2));
        dir.write("VELTRONA.TXT", earlier_report);
        const auto before = contents(dir);
        const run_output run = run_veltrona(dir, {.keys = "\x1B", .arguments = c.arguments});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("veltrona: unexpected argument " + c.named + " "))
            << run.err;
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n"));
        EXPECT_EQ(contents(dir), before);
    }
}

// "--" alone ends options that are not there: the run is the one without arguments.
TEST(Arguments, DoubleDashAloneIsARunWithoutArguments) {
    scratch_dir dir;
    dir.write("USERLOG.BBS", users(2));
    dir.write("VELTRONA.TXT", earlier_report);
    const run_output run = run_veltrona(dir, {.keys_from_null = true, .arguments = {"--"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> rows = screen_rows(run.out);
    ASSERT_FALSE(rows.empty()) << run.out;
    EXPECT_EQ(rows[2], count_line(2));
    EXPECT_EQ(rows.back(), "Done.");
    EXPECT_NE(dir.read("VELTRONA.TXT").find(" Priv  10: 2 users\r\n"), std::string::npos);
}

TEST(Arguments, FailedWriteOfHelpOrVersionIsAnError) {
    for (const char* argument : {"--help", "--version"}) {
        SCOPED_TRACE(argument);
        scratch_dir dir;
        const run_output run =
            run_veltrona(dir, {.arguments = {argument}, .stdout_file = "/dev/full"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "veltrona: standard output: writing: No space left on device\n");
        EXPECT_TRUE(dir.names().empty());
    }
}

// Entries of a directory before a run; a negative record count makes a directory.
struct entry {
    std::string name;
    int records;
};

void make_entries(const scratch_dir& dir, const std::vector<entry>& entries) {
    for (const entry& e : entries) {
        if (e.records < 0) {
            ASSERT_EQ(mkdir(dir.file(e.name).c_str(), 0755), 0) << e.name;
        } else {
            dir.write(e.name, users(static_cast<std::size_t>(e.records)));
        }
    }
}

// The sample generator refuses a count or a seed it cannot take as it is written: "-1"
// once meant 2^64 - 1 records, until the disk was full, and "zz" a seed of 0.
TEST(SampleGenerator, RefusesACountOrSeedThatIsNotANonNegativeNumber) {
    struct generator_case {
        std::string arguments;  // after the file name, as a shell reads them
        int exit_code;
        std::size_t bytes;  // of the file written, when it succeeds
    };
    const generator_case cases[] = {
        {"0", 0, 0},
        {"3", 0, 3 * record_size},
        {"2 0", 0, 2 * record_size},
        {"2 18446744073709551615", 0, 2 * record_size},
        {"-1", 2, 0},
        {"zz", 2, 0},
        {"''", 2, 0},
        {"1x", 2, 0},
        {"+1", 2, 0},
        {"' 1'", 2, 0},
        {"18446744073709551616", 2, 0},
        {"1 -1", 2, 0},
        {"1 zz", 2, 0},
        {"1 ''", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        scratch_dir dir;
        // A file-size limit, so that a count taken as 2^64 - 1 fails at once.
        const std::string command = "cd '" + dir.path + "' && ulimit -f 64 && " +
                                    program_shell_line(MAKE_USERLOG_BINARY) + " log.bin " +
                                    c.arguments + " 2>err.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        if (c.exit_code == 0) {
            EXPECT_EQ(dir.read("log.bin").size(), c.bytes);
            EXPECT_EQ(dir.read("err.txt"), "");
        } else {
            EXPECT_FALSE(dir.exists("log.bin"));
            EXPECT_NE(dir.read("err.txt").find("usage: make_userlog FILE N [SEED]\n"),
                      std::string::npos)
                << dir.read("err.txt");
        }
    }
}

TEST(LetterCase, UserLogInOtherCaseIsFoundAndChosenDeterministically) {
    struct case_case {
        const char* what;
        std::vector<entry> entries;  // in the order they are made
        int used;                    // records of the log read; -1: none found
    };
    const case_case cases[] = {
        {"lower case alone", {{"userlog.bbs", 3}}, 3},
        {"mixed case alone", {{"UserLog.bbs", 4}}, 4},
        {"exact name wins", {{"USERLOG.BBS", 2}, {"userlog.bbs", 5}}, 2},
        {"exact name wins, made last", {{"userlog.bbs", 5}, {"USERLOG.BBS", 2}}, 2},
        {"byte-wise smallest wins", {{"Userlog.Bbs", 2}, {"userlog.bbs", 5}}, 2},
        {"byte-wise smallest wins, made last", {{"userlog.bbs", 5}, {"Userlog.Bbs", 2}}, 2},
        {"capital before small", {{"uSERLOG.BBS", 4}, {"UsErLoG.bBs", 6}}, 6},
        {"a directory of the exact name", {{"USERLOG.BBS", -1}, {"userlog.bbs", 3}}, 3},
        {"a smaller name that is a directory", {{"Userlog.bbs", -1}, {"userlog.bbs", 3}}, 3},
        {"only a directory", {{"userlog.bbs", -1}}, -1},
        {"names that only look alike", {{"userlog.bb", 1}, {"userlog.bbs.old", 1}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_entries(dir, c.entries);
        std::vector<std::pair<std::string, std::string>> logs;
        for (const entry& e : c.entries)
            if (e.records >= 0) logs.emplace_back(e.name, dir.read(e.name));
        const run_output run = run_veltrona(dir, {.keys_from_null = true});
        const std::vector<std::string> rows = screen_rows(run.out);
        ASSERT_GE(rows.size(), 3u) << run.out;
        if (c.used < 0) {
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(rows[2], "ERROR: USERLOG.BBS NOT FOUND.");
            EXPECT_FALSE(dir.exists("VELTRONA.TXT"));
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(rows[2], count_line(static_cast<std::size_t>(c.used)));
            EXPECT_EQ(rows.back(), "Done.");
            EXPECT_TRUE(dir.exists("VELTRONA.TXT"));
        }
        for (const auto& [name, bytes] : logs) EXPECT_EQ(dir.read(name), bytes) << name;
    }
}

TEST(LetterCase, EarlierReportInOtherCaseIsTheOneReplaced) {
    struct report_case {
        const char* what;
        std::vector<std::string> earlier;  // earlier reports, each with its own content
        std::string replaced;              // the name that holds the new report
    };
    const report_case cases[] = {
        {"none", {}, "VELTRONA.TXT"},
        {"lower case", {"veltrona.txt"}, "veltrona.txt"},
        {"exact name wins", {"veltrona.txt", "VELTRONA.TXT"}, "VELTRONA.TXT"},
        {"byte-wise smallest wins", {"veltrona.txt", "Veltrona.Txt"}, "Veltrona.Txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write("USERLOG.BBS", users(3));
        for (const std::string& name : c.earlier) dir.write(name, earlier_report + name);
        const run_output run = run_veltrona(dir, {.keys_from_null = true});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> rows = screen_rows(run.out);
        ASSERT_EQ(rows.size(), 15u) << run.out;
        EXPECT_EQ(rows[12], "Writing: VELTRONA.TXT");

        std::vector<std::string> expected_names = c.earlier;
        if (c.earlier.empty()) expected_names.emplace_back("VELTRONA.TXT");
        expected_names.emplace_back("USERLOG.BBS");
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(dir.names(), expected_names);  // no second report, no temporary file left
        EXPECT_TRUE(dir.read(c.replaced).starts_with(" Generated by Tessolix\r\n"));
        EXPECT_NE(dir.read(c.replaced).find(" Priv  10: 3 users\r\n"), std::string::npos);
        for (const std::string& name : c.earlier) {
            if (name == c.replaced) continue;
            EXPECT_EQ(dir.read(name), earlier_report + name) << name;
        }
    }
}

// The progress lines name the files in capitals; an error line names the file the run
// found, so that the sysop sees which one to mend.
TEST(LetterCase, AnErrorNamesTheFileInItsOwnLetterCase) {
    const std::optional<uid_t> user = unprivileged_user();
    if (!user) GTEST_SKIP() << "the case needs root to set it up";
    struct error_case {
        const char* log;     // the user log's name, unreadable for the user
        const char* report;  // an earlier report's name, read-only for the user
        std::string line;    // the screen's error line
    };
    const error_case cases[] = {
        {"userlog.bbs", nullptr, "Error 13: Permission denied (userlog.bbs)"},
        {nullptr, "veltrona.txt", "Error 13: Permission denied (veltrona.txt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        scratch_dir dir;
        const std::string log = c.log != nullptr ? c.log : "USERLOG.BBS";
        dir.write(log, users(2));
        ASSERT_EQ(chmod(dir.file(log).c_str(), c.log != nullptr ? 0600 : 0644), 0);
        if (c.report != nullptr) {
            dir.write(c.report, earlier_report);
            ASSERT_EQ(chmod(dir.file(c.report).c_str(), 0644), 0);
        }
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // the user may not add a file
        const run_output run = run_veltrona(dir, {.keys_from_null = true, .user = user});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::vector<std::string> rows = screen_rows(run.out);
        EXPECT_NE(std::find(rows.begin(), rows.end(), c.line), rows.end()) << run.out;
        if (c.report != nullptr) {
            EXPECT_NE(std::find(rows.begin(), rows.end(), "Writing: VELTRONA.TXT"), rows.end());
            EXPECT_EQ(dir.read(c.report), earlier_report);
        }
    }
}

}  // namespace
}  // namespace veltrona::testing
