// Reading a file that another program locks for a moment, with a stand-in for ReadFile.
#include <windows.h>

#include <gtest/gtest.h>

#include "sys/native_windows.h"

namespace veltrona {
namespace {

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

}  // namespace
}  // namespace veltrona
