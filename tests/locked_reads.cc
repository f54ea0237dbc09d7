// A stand-in for a host's node that locks user records while it updates them, loaded into
// the program by run_with_dll: the program's ReadFile on a file on disk answers
// ERROR_LOCK_VIOLATION, as Windows does over a range another program has locked, the
// first VELTRONA_LOCKED_READS times (all of them for "always"), then reads. Wine keeps no
// such locks itself. When the program ends, the file named by VELTRONA_LOCKED_LOG is
// given the count of refused reads, for the test to see that the DLL was there.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "replace_import.h"

namespace {

using read_file_call = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

read_file_call real_read_file = nullptr;
LONG to_refuse = 0;  // -1: every read
LONG refused = 0;

BOOL WINAPI locked_read_file(HANDLE file, LPVOID buffer, DWORD wanted, LPDWORD got,
                             LPOVERLAPPED overlapped) {
    if (GetFileType(file) == FILE_TYPE_DISK &&
        (to_refuse < 0 || InterlockedIncrement(&refused) <= to_refuse)) {
        if (to_refuse < 0) InterlockedIncrement(&refused);
        if (got != nullptr) *got = 0;
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    return real_read_file(file, buffer, wanted, got, overlapped);
}

void write_count() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"VELTRONA_LOCKED_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const HANDLE log = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    char text[32];
    const LONG count = to_refuse < 0 ? refused : (refused < to_refuse ? refused : to_refuse);
    const int size = std::snprintf(text, sizeof text, "refused %ld\n", count);
    DWORD written = 0;
    (void)WriteFile(log, text, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(log);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name Windows calls
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        char wanted[16] = {};
        const DWORD length =
            GetEnvironmentVariableA("VELTRONA_LOCKED_READS", wanted, sizeof wanted);
        if (length == 0 || length >= sizeof wanted) return FALSE;
        char* end = nullptr;
        const long count = std::strtol(wanted, &end, 10);
        if (std::strcmp(wanted, "always") == 0) {
            to_refuse = -1;
        } else if (*end == '\0' && end != wanted && count >= 0) {
            to_refuse = count;
        } else {
            return FALSE;
        }
        real_read_file = reinterpret_cast<read_file_call>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ReadFile")));
        if (real_read_file == nullptr || !veltrona::testing::replace_import(
                                             "ReadFile", reinterpret_cast<void*>(locked_read_file)))
            return FALSE;
    } else if (reason == DLL_PROCESS_DETACH) {
        write_count();
    }
    return TRUE;
}
