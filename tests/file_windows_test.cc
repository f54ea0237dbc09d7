// Reading a file that another program locks for a moment: with a stand-in for ReadFile,
// and in a whole run whose ReadFile a test DLL makes meet the lock.
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "sys/native_windows.h"

namespace veltrona {
namespace {

namespace fs = std::filesystem;

// A ReadFile that meets a locked range `locked` times, then reads; or that fails with
// `other` at once.
struct read_stand_in {
    int locked = 0;
    DWORD other = 0;
    int calls = 0;
    BOOL operator()() {
        ++calls;
        if (other != 0) {
            SetLastError(other);
            return FALSE;
        }
        if (calls <= locked) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return FALSE;
        }
        return TRUE;
    }
};

// A lock held for a moment is waited out; one held for good is the error it is, after
// about a second; any other failure is told at once.
TEST(ReadPastLocks, ARangeLockedForAMomentIsReadOnceItIsFree) {
    read_stand_in moment{3, 0, 0};
    EXPECT_TRUE(read_past_locks([&] { return moment(); }));
    EXPECT_EQ(moment.calls, 4);

    read_stand_in for_good{1'000'000, 0, 0};
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(read_past_locks([&] { return for_good(); }));
    constexpr DWORD lock_violation = ERROR_LOCK_VIOLATION;  // spelled outside the macro
    EXPECT_EQ(GetLastError(), lock_violation);
    EXPECT_GE(GetTickCount64() - start, 1000u);  // given up after a second, not at once
    EXPECT_GT(for_good.calls, 1);

    read_stand_in broken{0, ERROR_CRC, 0};
    EXPECT_FALSE(read_past_locks([&] { return broken(); }));
    constexpr DWORD crc = ERROR_CRC;
    EXPECT_EQ(GetLastError(), crc);
    EXPECT_EQ(broken.calls, 1);
}

// The program's exit code when run in `folder` through run_with_dll with the DLL of
// locked reads, its output and errors in `output`; -1 when it cannot be run.
long run_with_locked_reads(const std::string& folder, const char* reads, const std::string& output,
                           const std::string& log) {
    SetEnvironmentVariableA("VELTRONA_LOCKED_READS", reads);
    SetEnvironmentVariableW(L"VELTRONA_LOCKED_LOG", fs::path(log).wstring().c_str());
    std::wstring command = L"\"" + fs::path(VELTRONA_RUN_WITH_DLL).wstring() + L"\" \"" +
                           fs::path(VELTRONA_LOCKED_READS_DLL).wstring() + L"\" \"" +
                           fs::path(VELTRONA_PROGRAM).wstring() + L"\"";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE out =
        CreateFileW(fs::path(output).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    const std::wstring where = fs::path(folder).wstring();
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        where.c_str(), &startup, &process) != 0;
    CloseHandle(out);
    SetEnvironmentVariableA("VELTRONA_LOCKED_READS", nullptr);
    SetEnvironmentVariableW(L"VELTRONA_LOCKED_LOG", nullptr);
    if (!started) return -1;
    CloseHandle(process.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        code = static_cast<DWORD>(-1);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

// A whole run while a node locks the records it updates: reads that meet the lock a few
// times are waited out, and the report is the one a run without the lock writes; a lock
// that stays is the run's error, as before.
TEST(ReadPastLocks, AWholeRunWaitsOutANodesLockAndFailsOnOneThatStays) {
    testing::scratch_dir clean;
    testing::scratch_dir locked;
    testing::scratch_dir for_good;
    testing::scratch_dir outputs;
    const std::string log = testing::as_bytes(testing::worked_example_records());
    for (const testing::scratch_dir* dir : {&clean, &locked, &for_good})
        dir->write("USERLOG.BBS", log);
    ASSERT_EQ(
        run_with_locked_reads(clean.path, "0", outputs.file("clean"), outputs.file("clean.log")), 0)
        << outputs.read("clean");
    EXPECT_EQ(outputs.read("clean.log"), "refused 0\n");

    EXPECT_EQ(
        run_with_locked_reads(locked.path, "5", outputs.file("locked"), outputs.file("locked.log")),
        0)
        << outputs.read("locked");
    EXPECT_EQ(outputs.read("locked.log"), "refused 5\n");
    EXPECT_EQ(locked.read("VELTRONA.TXT"), clean.read("VELTRONA.TXT"));

    EXPECT_EQ(run_with_locked_reads(for_good.path, "always", outputs.file("for good"),
                                    outputs.file("for good.log")),
              1);
    EXPECT_NE(outputs.read("for good").find("Error 33"), std::string::npos)
        << outputs.read("for good");
    EXPECT_EQ(for_good.names(), std::vector<std::string>{"USERLOG.BBS"});
}

}  // namespace
}  // namespace veltrona
