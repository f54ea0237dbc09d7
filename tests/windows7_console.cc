// A stand-in for the console of Windows 7 and of Windows 10's legacy console, loaded into
// a program by run_with_dll: the program's SetConsoleMode takes only the modes such a
// console knows, and fails as it does (ERROR_INVALID_PARAMETER) on any other, virtual-
// terminal processing first of all, so the program must draw the console's cells itself.
// Wine's console always takes that mode. When the program ends, the file named by
// VELTRONA_CONSOLE_LOG is given the count of refused modes and of the cell frames the
// program drew (WriteConsoleOutputW), for the test to see which path it took.

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "replace_import.h"

namespace {

using veltrona::testing::replace_import;

// The modes of Windows 7's console: of its output, processed output and the wrap at the
// end of a line; of its input, everything up to ENABLE_AUTO_POSITION.
constexpr DWORD output_modes = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD input_modes = 0x1FF;

using set_console_mode_call = BOOL(WINAPI*)(HANDLE, DWORD);
using write_console_output_call = BOOL(WINAPI*)(HANDLE, const CHAR_INFO*, COORD, COORD,
                                                PSMALL_RECT);

set_console_mode_call real_set_console_mode = nullptr;
write_console_output_call real_write_console_output = nullptr;
LONG refused_modes = 0;
LONG cell_frames = 0;

BOOL WINAPI windows7_set_console_mode(HANDLE console, DWORD mode) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool output = GetConsoleScreenBufferInfo(console, &info) != 0;
    if ((mode & ~(output ? output_modes : input_modes)) != 0) {
        InterlockedIncrement(&refused_modes);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return real_set_console_mode(console, mode);
}

BOOL WINAPI counted_write_console_output(HANDLE console, const CHAR_INFO* cells, COORD size,
                                         COORD from, PSMALL_RECT region) {
    InterlockedIncrement(&cell_frames);
    return real_write_console_output(console, cells, size, from, region);
}

void write_counts() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"VELTRONA_CONSOLE_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char text[64];
    const int size = std::snprintf(text, sizeof text, "refused %ld, cell frames %ld\n",
                                   refused_modes, cell_frames);
    DWORD written = 0;
    (void)WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name Windows calls
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        real_set_console_mode = reinterpret_cast<set_console_mode_call>(
            reinterpret_cast<void*>(GetProcAddress(kernel32, "SetConsoleMode")));
        real_write_console_output = reinterpret_cast<write_console_output_call>(
            reinterpret_cast<void*>(GetProcAddress(kernel32, "WriteConsoleOutputW")));
        // Without both, the program would run as it does without this DLL, and the test
        // would see no refusal in the counts.
        if (real_set_console_mode == nullptr || real_write_console_output == nullptr) return FALSE;
        if (!replace_import("SetConsoleMode", reinterpret_cast<void*>(windows7_set_console_mode)) ||
            !replace_import("WriteConsoleOutputW",
                            reinterpret_cast<void*>(counted_write_console_output)))
            return FALSE;
    } else if (reason == DLL_PROCESS_DETACH) {
        write_counts();
    }
    return TRUE;
}
