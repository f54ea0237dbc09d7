#include "report/writer.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include "fixtures.h"
#include "report/files_windows.h"
#include "sys/directory.h"
#include "sys/error.h"

namespace veltrona {
namespace {

namespace fs = std::filesystem;
using testing::scratch_dir;

const std::string new_report = "new report\r\n";
const std::string earlier_report = "earlier report\r\n";

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReportReplacement, PutsTheWholeTextInPlaceAndLeavesNothingElse) {
    struct replace_case {
        const char* name;
        std::string earlier;  // empty: no earlier file
        const char* folder;   // where the report is, inside the scratch directory
    };
    const replace_case cases[] = {
        {"no earlier report", "", ""},
        {"a longer earlier report", std::string(100'000, 'x'), ""},
        {"a shorter earlier report", "x", ""},
        {"a report in another folder", earlier_report, "reports"},
    };
    for (const replace_case& c : cases) {
        scratch_dir dir;
        const std::string folder = dir.file(c.folder);
        fs::create_directories(folder);
        const std::string name = folder + "/VELTRONA.TXT";
        if (!c.earlier.empty()) dir.write(std::string(c.folder) + "/VELTRONA.TXT", c.earlier);
        EXPECT_TRUE(replace_file(name, new_report, dir.file("USERLOG.BBS"))) << c.name;
        EXPECT_TRUE(dir.read(std::string(c.folder) + "/VELTRONA.TXT") == new_report) << c.name;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"VELTRONA.TXT"}) << c.name;
    }
}

// Each failure leaves the earlier report as it was, and no new file beside it.
TEST(ReportReplacement, AFailureLeavesWhatStoodThereAndNoNewFile) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    fs::permissions(dir.file("VELTRONA.TXT"), fs::perms::all, fs::perm_options::remove);
    fs::permissions(dir.file("VELTRONA.TXT"), fs::perms::owner_read, fs::perm_options::add);
    const result<replacement> refused =
        replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS"));
    ASSERT_FALSE(refused) << "a read-only report";
    constexpr int access_denied = ERROR_ACCESS_DENIED;  // 5L, spelled outside the macro
    EXPECT_EQ(refused.error().number, access_denied);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});

    scratch_dir other;
    fs::create_directory(other.file("VELTRONA.TXT"));
    other.write("VELTRONA.TXT/inside", "kept");
    EXPECT_FALSE(replace_file(other.file("VELTRONA.TXT"), new_report, other.file("USERLOG.BBS")))
        << "a folder";
    EXPECT_TRUE(fs::is_directory(other.file("VELTRONA.TXT")));
    EXPECT_EQ(other.read("VELTRONA.TXT/inside"), "kept");
    EXPECT_EQ(other.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

TEST(ReportReplacement, AReportHeldOpenWithoutSharingIsKept) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    const std::wstring name = fs::path(dir.file("VELTRONA.TXT")).wstring();
    const HANDLE held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    CloseHandle(held);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

HANDLE open_as_viewer(const std::string& name, DWORD share) {
    return CreateFileW(fs::path(name).wstring().c_str(), GENERIC_READ, share, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A viewer or an editor that keeps the report open and shares writing, but not deleting,
// refuses the move: the report is rewritten where it stands, as emptying it would be,
// whether it grows or shrinks; a file system that cannot reserve the space for growth (as
// Wine's cannot) is written all the same.
TEST(ReportReplacement, AReportHeldOpenByAProgramThatSharesWritingIsRewrittenInPlace) {
    const std::string longer_report = std::string(70'000, 'n') + "\r\n";
    for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                              DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        for (const std::string& text : {new_report, longer_report}) {
            SCOPED_TRACE(std::to_string(share) + ", " + std::to_string(text.size()) + " bytes");
            scratch_dir dir;
            dir.write("VELTRONA.TXT", earlier_report);
            const HANDLE held = open_as_viewer(dir.file("VELTRONA.TXT"), share);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            const result<replacement> replaced =
                replace_file(dir.file("VELTRONA.TXT"), text, dir.file("USERLOG.BBS"));
            CloseHandle(held);
            EXPECT_TRUE(replaced) << (replaced ? 0 : replaced.error().number);
            EXPECT_TRUE(dir.read("VELTRONA.TXT") == text);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
        }
    }
}

DWORD attributes_of(const std::string& name) {
    return GetFileAttributesW(fs::path(name).wstring().c_str());
}

// The earlier report's attributes stay with the report: a hidden one stays hidden, and a
// new report is not hidden as the file it was written to was. The report is always marked
// for archiving, as a changed file is, so that a backup of changed files takes it.
TEST(ReportReplacement, TheReportKeepsItsAttributesAndIsMarkedForArchiving) {
    struct attributes_case {
        const char* name;
        bool earlier;
        DWORD before;
        DWORD after;
    };
    const attributes_case cases[] = {
        {"no earlier report", false, 0, FILE_ATTRIBUTE_ARCHIVE},
        {"a report not marked for archiving", true, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
        {"a hidden report", true, FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"a hidden report marked for archiving", true,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const attributes_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string name = dir.file("VELTRONA.TXT");
        if (c.earlier) {
            dir.write("VELTRONA.TXT", earlier_report);
            ASSERT_TRUE(SetFileAttributesW(fs::path(name).wstring().c_str(), c.before));
        }
        EXPECT_TRUE(replace_file(name, new_report, dir.file("USERLOG.BBS")));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
        constexpr DWORD shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
        EXPECT_EQ(attributes_of(name) & shown, c.after);
    }
}

// A hidden report in other letter case is still the report, and keeps its name and its
// attribute; a hidden user log is no user log, in any case.
TEST(ReportReplacement, AHiddenReportInOtherLetterCaseKeepsItsName) {
    scratch_dir dir;
    dir.write("veltrona.txt", earlier_report);
    dir.write("userlog.bbs", "");
    for (const char* name : {"veltrona.txt", "userlog.bbs"})
        ASSERT_TRUE(
            SetFileAttributesW(fs::path(dir.file(name)).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN));
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    const result<std::string> report = find_in_any_case("VELTRONA.TXT", false);
    const result<std::string> log = find_in_any_case("USERLOG.BBS", true);
    fs::current_path(before);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "veltrona.txt");
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, "USERLOG.BBS");
    EXPECT_TRUE(replace_file(dir.file(*report), new_report, dir.file("userlog.bbs")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"userlog.bbs", "veltrona.txt"}));
    EXPECT_EQ(dir.read("veltrona.txt"), new_report);
    EXPECT_NE(attributes_of(dir.file("veltrona.txt")) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The access list of `name` as the system writes it down.
std::wstring access_list_of(const std::string& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(fs::path(name).wstring().c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return L"(unreadable)";
    wchar_t* text = nullptr;
    std::wstring list = L"(unwritable)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return list;
}

// The new report's access list is the earlier report's, not what its folder would give a
// new file: whom the earlier report let in or shut out, it still does.
TEST(ReportReplacement, TheReportKeepsItsAccessList) {
    for (const wchar_t* list : {L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", L"D:P(A;;FA;;;WD)"}) {
        scratch_dir dir;
        dir.write("VELTRONA.TXT", earlier_report);
        const std::string name = dir.file("VELTRONA.TXT");
        PSECURITY_DESCRIPTOR wanted = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1,
                                                                         &wanted, nullptr));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL entries = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &entries, &defaulted));
        std::wstring wide = fs::path(name).wstring();
        const bool set =
            SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, entries, nullptr) == ERROR_SUCCESS;
        ASSERT_TRUE(set);
        LocalFree(wanted);
        // As the system keeps it: Wine makes a list of the file's mode.
        const std::wstring before = access_list_of(name);
        dir.write("fresh", earlier_report);
        ASSERT_FALSE(access_list_of(dir.file("fresh")) == before) << "shows nothing";
        fs::remove(dir.file("fresh"));
        EXPECT_TRUE(replace_file(name, new_report, dir.file("USERLOG.BBS")));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
        EXPECT_TRUE(access_list_of(name) == before);
    }
}

// A reader that opens the report again and again until it is stopped, counting the opens
// and the times the report was not there. It stops on every way out of a test, a failed
// assertion included, so no thread is left running.
struct report_reader {
    explicit report_reader(std::wstring report) : name(std::move(report)) {
        thread = std::thread([this] {
            while (running) {
                const HANDLE h =
                    CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) {
                    CloseHandle(h);
                    ++opened;
                } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
                    ++missing;
                }
            }
        });
    }
    report_reader(const report_reader&) = delete;
    report_reader& operator=(const report_reader&) = delete;
    ~report_reader() { stop(); }
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }

    std::wstring name;
    std::atomic<bool> running{true};
    std::atomic<int> opened{0};
    std::atomic<int> missing{0};
    std::thread thread;
};

// A reader that opens the report again and again while runs replace it, four at a time,
// finds it every time: the rename replaces it in one step. A run that fails says why, and
// the cause is never that the report was not there.
TEST(ReportReplacement, AReaderFindsTheReportWhileRivalRunsReplaceIt) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    const std::string name = dir.file("VELTRONA.TXT");
    const std::wstring wide = fs::path(name).wstring();
    report_reader reader(wide);
    const std::vector<std::string> texts = {new_report, std::string(5'000, 'b') + "\r\n", "c\r\n",
                                            std::string(20'000, 'd') + "\r\n"};
    std::vector<std::vector<sys_error>> failures(texts.size());
    std::vector<std::thread> runs;
    for (std::size_t run = 0; run < texts.size(); ++run) {
        runs.emplace_back([&, run] {
            for (int round = 0; round < 40; ++round) {
                result<replacement> replaced =
                    replace_file(name, texts[run], dir.file("USERLOG.BBS"));
                if (!replaced) failures[run].push_back(replaced.error());
            }
        });
    }
    for (std::thread& run : runs) run.join();
    reader.stop();
    EXPECT_EQ(reader.missing, 0) << "of " << reader.opened << " opens";
    EXPECT_GT(reader.opened, 0);
    for (const std::vector<sys_error>& failed : failures) {
        for (const sys_error& error : failed) {
            // Another run's rewrite in place, or a report another run put in place since
            // this one looked it up: told as what they are.
            const bool told =
                (error.kind == failure_kind::system && error.number == ERROR_SHARING_VIOLATION) ||
                error.kind == failure_kind::replaced_meanwhile;
            EXPECT_TRUE(told) << static_cast<int>(error.kind) << " " << error.number;
        }
    }
    const std::string report = dir.read("VELTRONA.TXT");
    EXPECT_NE(std::find(texts.begin(), texts.end(), report), texts.end());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

// The exit code of the program run in `folder` with no input, its output and errors in
// `err` (inherited handles), started but not waited for.
HANDLE start_run(const std::string& folder, HANDLE output) {
    std::wstring command = L"\"" + fs::path(VELTRONA_PROGRAM).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const std::wstring where = fs::path(folder).wstring();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, where.c_str(),
                        &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Whole runs of the program, four at once, while a reader opens the report in a loop:
// the reader always finds it, and a run that fails tells a cause other than a missing
// report.
TEST(ReportReplacement, RivalRunsNeverLeaveTheReportMissing) {
    scratch_dir dir;
    dir.write("USERLOG.BBS", testing::as_bytes(testing::worked_example_records()));
    dir.write("VELTRONA.TXT", earlier_report);
    const std::wstring wide = fs::path(dir.file("VELTRONA.TXT")).wstring();
    report_reader reader(wide);
    scratch_dir outputs;
    const std::string not_found = system_text(ERROR_FILE_NOT_FOUND);
    for (int round = 0; round < 5; ++round) {
        std::vector<HANDLE> runs;
        std::vector<std::string> names;
        for (int run = 0; run < 4; ++run) {
            names.push_back("run" + std::to_string(round) + "." + std::to_string(run));
            SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
            const HANDLE output = CreateFileW(
                fs::path(outputs.file(names.back())).wstring().c_str(), GENERIC_WRITE,
                FILE_SHARE_READ, &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            runs.push_back(start_run(dir.path, output));
            CloseHandle(output);
        }
        for (std::size_t run = 0; run < runs.size(); ++run) {
            ASSERT_NE(runs[run], nullptr);
            DWORD code = 1;
            EXPECT_EQ(WaitForSingleObject(runs[run], 60'000), WAIT_OBJECT_0);
            GetExitCodeProcess(runs[run], &code);
            CloseHandle(runs[run]);
            const std::string said = outputs.read(names[run]);
            EXPECT_TRUE(code == 0 || code == 1) << code << ": " << said;
            EXPECT_EQ(said.find(not_found), std::string::npos) << said;
        }
    }
    reader.stop();
    EXPECT_EQ(reader.missing, 0) << "of " << reader.opened << " opens";
    EXPECT_TRUE(dir.read("VELTRONA.TXT").starts_with(" Generated by"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
}

// In place, a report with a second name elsewhere is not written through, and neither
// is the user log's own file.
TEST(ReportReplacement, AReportThatIsAlsoAnotherFileIsNotRewrittenInPlace) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    ASSERT_TRUE(CreateHardLinkW(fs::path(dir.file("snapshot")).wstring().c_str(),
                                fs::path(dir.file("VELTRONA.TXT")).wstring().c_str(), nullptr));
    // Held by a viewer that shares writing but not deleting: the move is refused.
    const HANDLE held =
        open_as_viewer(dir.file("VELTRONA.TXT"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const result<replacement> linked =
        replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind, failure_kind::other_links);
    const result<replacement> log =
        replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("snapshot"));
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().kind, failure_kind::user_log);
    CloseHandle(held);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.read("snapshot"), earlier_report);
}

// The exit code of `command_line` run to its end, or -1 when it cannot be run or takes
// longer than a minute (it is then ended).
long exit_code_of(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        return -1;
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

// A crash while the new file is written removes it, as on POSIX; the earlier report
// stays as it was. The crash ends the process with its code, and no crash report.
TEST(ReportReplacement, ACrashLeavesNoNewFile) {
    struct crash_case {
        const char* how;
        long exit_code;
    };
    const crash_case cases[] = {
        {"fault", static_cast<long>(0xC0000005UL)},  // an access violation
        {"abort", 3},                                // as abort() ends a program
    };
    for (const crash_case& c : cases) {
        SCOPED_TRACE(c.how);
        scratch_dir dir;
        dir.write("VELTRONA.TXT", earlier_report);
        const std::wstring command = L"\"" + fs::path(VELTRONA_CRASH_HELPER).wstring() + L"\" \"" +
                                     fs::path(dir.path).wstring() + L"\" " +
                                     fs::path(c.how).wstring();
        EXPECT_EQ(exit_code_of(command), c.exit_code);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    }
}

// A new file that a killed run left beside the report goes with the next run; one that a
// live run holds open, without sharing it, stays, and so do a folder of the same pattern
// and other names.
TEST(ReportReplacement, LeftOversOfKilledRunsGoAndThoseOfLiveRunsStay) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    dir.write(".VELTRONA.TXT.5", "left by a killed run");
    dir.write(".veltrona.txt.6", "left by a killed run");
    dir.write(".VELTRONA.TXT.7", "held by a live run");
    dir.write(".VELTRONA.TXT.bak", "a copy");
    fs::create_directory(dir.file(".VELTRONA.TXT.8"));
    const HANDLE live =
        CreateFileW(fs::path(dir.file(".VELTRONA.TXT.7")).wstring().c_str(), GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    CloseHandle(live);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".VELTRONA.TXT.7", ".VELTRONA.TXT.8",
                                                     ".VELTRONA.TXT.bak", "VELTRONA.TXT"}));
}

// The new file of a run that is still writing it is one that a second run leaves alone:
// the file operations hold it open without sharing it until it has the report's name.
TEST(ReportReplacement, ASecondRunLeavesTheNewFileOfALiveRunAlone) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    const std::string name = dir.file("VELTRONA.TXT");
    result<temporary_report> live = windows_files::create_temporary(name);
    ASSERT_TRUE(live);
    ASSERT_TRUE(windows_files::write_at((*live).handle, new_report, 0, name, nullptr));
    EXPECT_TRUE(replace_file(name, "the second run's report\r\n", dir.file("USERLOG.BBS")));
    EXPECT_EQ(dir.names().size(), 2u);
    // The live run goes on, and its report takes the name.
    ASSERT_TRUE(windows_files::sync((*live).handle, name));
    ASSERT_TRUE(windows_files::rename(*live, name));
    ASSERT_TRUE(windows_files::close_handle((*live).handle, name));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

}  // namespace
}  // namespace veltrona
