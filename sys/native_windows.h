// For the Windows files of the program alone: the system's own forms of names, handles
// and standard streams.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "sys/files.h"

namespace veltrona {

// Names are bytes: UTF-8 when they are valid UTF-8, otherwise the ANSI code page's.
std::wstring wide_name(const std::string& name);

// The handle a file's number stands for. Handles are pointers that Windows gives out, so
// the cast loses nothing.
inline HANDLE as_handle(file::native_type number) {
    return reinterpret_cast<HANDLE>(number);  // NOLINT(performance-no-int-to-ptr)
}

inline HANDLE native_handle(const file& f) { return as_handle(f.native()); }

// The handle of standard stream 0, 1 or 2 (which may be none).
HANDLE stream_handle(int stream);

// Calls `read`, one ReadFile call, again while it fails with ERROR_LOCK_VIOLATION, for
// about a second at most, and returns what the last call returned, with its error. Byte
// ranges that another program locks cannot be read here: a host's node locks a user
// record while it updates it, for milliseconds.
template <typename Read>
BOOL read_past_locks(Read read) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (read()) return TRUE;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || GetTickCount64() - start >= 1000) return FALSE;
        Sleep(10);
        SetLastError(error);
    }
}

// The temporary report a crash removes, by its handle, which no other may open while
// the file is written (null: none).
void delete_on_crash(HANDLE temporary);

// Writes UTF-8 text to a console as UTF-16, so that the console's code page, which other
// programs on the same console rely on, is left alone; a byte that is not UTF-8 shows as
// the replacement character.
status write_console(HANDLE console, std::string_view text);

}  // namespace veltrona
