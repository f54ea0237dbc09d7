#include <algorithm>
#include <string>

#include <windows.h>

#include "userlog/file_io.h"
#include "userlog/file_io_windows.h"

namespace veltrona {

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

namespace {

HANDLE as_handle(file_handle file) { return reinterpret_cast<HANDLE>(file); }

// The system's text, in English where the system has it: the screen shows code page 437,
// and the texts of other languages may not be written in it. Without the line end and
// the full stop, since it stands inside a sentence of ours.
std::string system_text(DWORD error) {
    char* text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        length = FormatMessageA(flags, nullptr, error, language, reinterpret_cast<LPSTR>(&text), 0,
                                nullptr);
        if (length > 0) break;
    }
    if (length == 0) return "Unknown error " + std::to_string(error);
    std::string result(text, length);
    LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\r' || result.back() == '\n' || result.back() == ' '))
        result.pop_back();
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

}  // namespace

std::string cause_text(const io_failure& failure) {
    return failure.cause.empty() ? system_text(static_cast<DWORD>(failure.error_number))
                                 : failure.cause;
}

bool is_regular_file(const std::string& name) {
    // Opened, not just looked up, so that a link counts as what it leads to.
    const HANDLE file = CreateFileW(wide_name(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(file);
    return regular;
}

std::string find_in_any_case(std::string_view wanted, bool /*regular_only*/,
                             io_failure& /*failure*/) {
    return std::string(wanted);  // the file system decides letter case
}

file_handle open_for_reading(const std::string& name, std::uint64_t& length, io_failure& failure) {
    // Others may go on reading, writing or renaming the log while it is scanned, as on
    // systems where an open file is never locked.
    const HANDLE file = CreateFileW(wide_name(name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = {static_cast<int>(GetLastError()), name, {}};
        return no_file;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        failure = {ERROR_FILE_NOT_FOUND, name, "Not a regular file"};
    } else if (!GetFileSizeEx(file, &size)) {
        failure = {static_cast<int>(GetLastError()), name, {}};
    } else {
        length = static_cast<std::uint64_t>(size.QuadPart);
        return reinterpret_cast<file_handle>(file);
    }
    CloseHandle(file);
    return no_file;
}

long long read_fully(file_handle file, unsigned char* data, std::size_t size, int& error) {
    std::size_t done = 0;
    while (done < size) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1U << 30));
        DWORD got = 0;
        if (!ReadFile(as_handle(file), data + done, wanted, &got, nullptr)) {
            const DWORD failed = GetLastError();
            if (failed == ERROR_HANDLE_EOF) break;
            error = static_cast<int>(failed);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long long>(done);
}

void close_file(file_handle file) {
    if (file != no_file) CloseHandle(as_handle(file));
}

}  // namespace veltrona
