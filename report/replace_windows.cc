#include <algorithm>
#include <cstdint>
#include <string>

#include <windows.h>

#include "report/writer.h"

namespace veltrona {

namespace {

// Names are bytes: UTF-8 when they are valid UTF-8, otherwise the ANSI code page's.
std::wstring wide_name(const std::string& name) {
    for (const UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size = static_cast<int>(name.size());
        const int length = MultiByteToWideChar(page, flags, name.data(), size, nullptr, 0);
        if (length <= 0 && !name.empty()) continue;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(page, flags, name.data(), size, wide.data(), length);
        return wide;
    }
    return {};
}

int last_error() { return static_cast<int>(GetLastError()); }

// Creates a new, unused file beside `name`; INVALID_HANDLE_VALUE with the error set when
// none can be made.
HANDLE create_temporary(const std::string& name, std::wstring& temporary) {
    std::uint64_t seed =
        GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t base = name.find_last_of("/\\:") + 1;  // 0 for a name without a folder
        temporary = wide_name(name.substr(0, base) + "." + name.substr(base) + "." +
                              std::to_string(seed >> 40));
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

int write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        DWORD put = 0;
        if (!WriteFile(file, data.data(), wanted, &put, nullptr)) return last_error();
        data.remove_prefix(put);
    }
    return 0;
}

}  // namespace

int replace_file(const std::string& name, std::string_view text) {
    // A read-only report is kept, as if it were to be rewritten in place: the move
    // below would replace it.
    const std::wstring target = wide_name(name);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ERROR_ACCESS_DENIED;

    std::wstring temporary;
    const HANDLE file = create_temporary(name, temporary);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    int error = write_all(file, text);
    if (error == 0 && !FlushFileBuffers(file)) error = last_error();
    if (!CloseHandle(file) && error == 0) error = last_error();
    // Write-through: the move is on disk when it returns, as the data already is.
    if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = last_error();
    if (error != 0) DeleteFileW(temporary.c_str());
    return error;
}

}  // namespace veltrona
