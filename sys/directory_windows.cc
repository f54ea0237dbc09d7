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

// The name of the entry `name` finds, as its folder holds it (in a folder that ignores
// letter case, perhaps in other case); empty when there is none, with `error` set when
// that cannot be told. A link that leads nowhere is an entry all the same.
std::string held_name(const std::string& name, DWORD& error) {
    WIN32_FIND_DATAW entry{};
    const HANDLE found = FindFirstFileExW(wide_name(name).c_str(), FindExInfoBasic, &entry,
                                          FindExSearchNameMatch, nullptr, 0);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD failed = GetLastError();
        // A folder that may be searched but not listed: the name as given, if it is there.
        if (failed == ERROR_ACCESS_DENIED &&
            GetFileAttributesW(wide_name(name).c_str()) != INVALID_FILE_ATTRIBUTES)
            return name;
        if (failed != ERROR_FILE_NOT_FOUND && failed != ERROR_PATH_NOT_FOUND) error = failed;
        return {};
    }
    (void)FindClose(found);  // a search only read: its close tells nothing
    const std::wstring_view held = entry.cFileName;
    const std::size_t base = name.find_last_of("/\\:") + 1;
    return name.substr(0, base) + std::string(held.begin(), held.end());  // ASCII, as wanted
}

// Whether `name` is, or leads by a link to, a file on disk, not a folder or a device;
// `ordinary_only` leaves out one the system marks hidden or system, which is kept out of
// a user's sight: it is not taken for the user log. A hidden report is still the report.
bool is_file(const std::string& name, bool ordinary_only) {
    // Opened, not just looked up, so that a link counts as what it leads to.
    file f(reinterpret_cast<file::native_type>(CreateFileW(
        wide_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!f.is_open()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD not_counted =
        FILE_ATTRIBUTE_DIRECTORY |
        (ordinary_only ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM : DWORD{0});
    return GetFileType(native_handle(f)) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(native_handle(f), &info) &&
           (info.dwFileAttributes & not_counted) == 0;
}

}  // namespace

bool is_regular_file(const std::string& name) { return is_file(name, true); }

result<std::string> find_in_any_case(std::string_view wanted, bool regular_only) {
    std::string exact(wanted);
    DWORD error = 0;
    // Where the folder ignores letter case, as nearly all do, the exact name finds the
    // entry in any case; its own name tells which case it has. In other letter case only
    // a file counts, as on POSIX: a folder is not the report.
    const std::string held = held_name(exact, error);
    if (error != 0)
        return sys_error{static_cast<int>(error), exact, failure_kind::system,
                         failed_step::opening};
    if (held == exact && (!regular_only || is_regular_file(exact))) return exact;
    if (held != exact && same_but_case(wide_name(held), wanted) && is_file(held, regular_only))
        return held;
    // A folder marked case-sensitive (or made by WSL) finds only the exact name: there
    // the folder is listed, as on POSIX. Elsewhere the listing finds the same entry, and
    // tells the same.
    WIN32_FIND_DATAW entry{};
    const HANDLE listing =
        FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return last_error(exact, failed_step::opening);
    std::string best;
    for (;;) {
        const std::wstring_view name = entry.cFileName;
        if (same_but_case(name, wanted)) {
            std::string narrow(name.begin(), name.end());  // ASCII, as `wanted` is
            if (narrow != exact && (best.empty() || narrow < best) && is_file(narrow, regular_only))
                best = std::move(narrow);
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
