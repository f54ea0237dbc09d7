#include <string>

#include <windows.h>

#include "sys/directory.h"
#include "sys/files.h"
#include "sys/native_windows.h"

namespace veltrona {

namespace {

// Equal but for ASCII letter case, as on POSIX; the names wanted are ASCII.
bool same_but_case(std::wstring_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t x = name[i];
        auto y = static_cast<wchar_t>(static_cast<unsigned char>(wanted[i]));
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

// Whether an entry of this name is there at all, a link that leads nowhere included;
// false with `error` set when that cannot be told.
bool entry_exists(const std::string& name, DWORD& error) {
    if (GetFileAttributesW(wide_name(name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD failed = GetLastError();
    if (failed != ERROR_FILE_NOT_FOUND && failed != ERROR_PATH_NOT_FOUND) error = failed;
    return false;
}

bool acceptable(const std::string& name, bool regular_only, DWORD& error) {
    return regular_only ? is_regular_file(name) : entry_exists(name, error);
}

}  // namespace

bool is_regular_file(const std::string& name) {
    // Opened, not just looked up, so that a link counts as what it leads to.
    file f(reinterpret_cast<file::native_type>(CreateFileW(
        wide_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!f.is_open()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // A file the system marks hidden or system is kept out of a user's sight: it is not
    // taken for the user log.
    constexpr DWORD not_ordinary =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return GetFileType(native_handle(f)) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(native_handle(f), &info) &&
           (info.dwFileAttributes & not_ordinary) == 0;
}

result<std::string> find_in_any_case(std::string_view wanted, bool regular_only) {
    std::string exact(wanted);
    DWORD error = 0;
    // Where the folder ignores letter case, as nearly all do, the exact name finds the
    // entry in any case. A folder marked case-sensitive (or made by WSL) does not: there
    // the folder is listed, as on POSIX.
    if (acceptable(exact, regular_only, error)) return exact;
    if (error != 0)
        return sys_error{static_cast<int>(error), exact, failure_kind::system,
                         failed_step::opening};
    WIN32_FIND_DATAW entry{};
    const HANDLE listing =
        FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return last_error(exact, failed_step::opening);
    std::string best;
    for (;;) {
        const std::wstring_view name = entry.cFileName;
        if (same_but_case(name, wanted)) {
            std::string narrow(name.begin(), name.end());  // ASCII, as `wanted` is
            if (narrow != exact && (best.empty() || narrow < best) &&
                acceptable(narrow, regular_only, error))
                best = std::move(narrow);
            if (error != 0) break;
        }
        if (!FindNextFileW(listing, &entry)) {
            // A listing read to its end has told all it can.
            if (GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
            break;
        }
    }
    (void)FindClose(listing);  // a listing only read: its close tells nothing
    if (error != 0)
        return sys_error{static_cast<int>(error), exact, failure_kind::system,
                         failed_step::opening};
    return best.empty() ? exact : best;
}

}  // namespace veltrona
