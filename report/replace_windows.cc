#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "report/replacement.h"
#include "report/writer.h"
#include "sys/files.h"
#include "sys/native_windows.h"
#include "sys/signals.h"

namespace veltrona {

namespace {

file owned(HANDLE handle) { return file(reinterpret_cast<file::native_type>(handle)); }

file_identity identity(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The attributes a report may carry over; the rest describe the file, not the user's wish.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The name with its folder and drive: the replacement below is not told the current
// folder in every version of the system.
std::wstring full_name(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return name;
        if (length < full.size()) {
            full.resize(length);
            // Wine's replacement leaves a file of its own behind after a refusal when
            // given back slashes; the system takes either.
            std::replace(full.begin(), full.end(), L'\\', L'/');
            return full;
        }
        full.resize(length);
    }
    return name;
}

// The file operations the replacement is made of, on Windows.
struct windows_files {
    bool has_earlier = false;
    std::wstring earlier_name;  // empty: the name as given
    DWORD earlier_attributes = 0;

    static void hold_signals() { hold_ending_signals(); }
    static void release_signals() { release_ending_signals(); }

    result<earlier_report> look_up(const std::string& name) {
        // The name itself, not what a link under it leads to: a link is replaced.
        file f = owned(CreateFileW(
            wide_name(name).c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!f.is_open()) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return earlier_report{};
            return sys_error{static_cast<int>(error), name, failure_kind::system,
                             failed_step::opening};
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(native_handle(f), &info))
            return last_error(name, failed_step::opening);
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0)
            return earlier_report{};
        // A read-only report is kept, as if it were to be rewritten in place: the move
        // would replace it all the same.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return sys_error{ERROR_ACCESS_DENIED, name, failure_kind::system, failed_step::opening};
        has_earlier = true;
        earlier_attributes = info.dwFileAttributes & kept_attributes;
        // The name as the folder holds it, in its own letter case, for the replacement.
        WIN32_FIND_DATAW found{};
        const std::wstring wide = wide_name(name);
        const HANDLE search = FindFirstFileW(wide.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            (void)FindClose(search);  // only a search: nothing to tell if it fails
            earlier_name = wide.substr(0, wide.find_last_of(L"\\/:") + 1) + found.cFileName;
        }
        return earlier_report{true, identity(info)};
    }

    static std::optional<file_identity> identity_of(const std::string& name) {
        file f = owned(CreateFileW(wide_name(name).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!f.is_open() || !GetFileInformationByHandle(native_handle(f), &info))
            return std::nullopt;
        return identity(info);
    }

    // Nothing to sync: the move writes through.
    static result<file> open_directory(const std::string& /*unused*/) { return file{}; }

    // A new, unused file beside `name`, hidden: a leading dot hides nothing here.
    static result<temporary_report> create_temporary(const std::string& name) {
        std::uint64_t seed =
            GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
        const std::size_t base = name.find_last_of("/\\:") + 1;  // 0 for a name without a folder
        for (int attempt = 0; attempt < 100; ++attempt) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            std::string temporary = temporary_name(std::string_view(name).substr(0, base),
                                                   std::string_view(name).substr(base), seed >> 40);
            file f = owned(CreateFileW(wide_name(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
            if (f.is_open()) return temporary_report{std::move(f), std::move(temporary)};
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                return sys_error{static_cast<int>(error), name, failure_kind::system,
                                 failed_step::creating};
        }
        return sys_error{ERROR_FILE_EXISTS, name, failure_kind::system, failed_step::creating};
    }

    // The names beside the report that a temporary name can match, which are ASCII; none
    // where the folder cannot be listed.
    static folder_listing list_folder(const std::string& name) {
        const std::size_t base = name.find_last_of("/\\:") + 1;
        folder_listing listed{name.substr(0, base), {}};
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(wide_name(listed.folder + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return listed;
        do {
            const std::wstring_view entry = found.cFileName;
            if (std::all_of(entry.begin(), entry.end(), [](wchar_t c) { return c < 128; }))
                listed.names.emplace_back(entry.begin(), entry.end());
        } while (FindNextFileW(search, &found));
        (void)FindClose(search);  // only a search: nothing to tell if it fails
        return listed;
    }

    // The file `path` opened for deleting, when it is a file, not a folder or a link, and
    // no live run holds it: a live run holds its new file open without sharing it.
    static std::optional<file> take_if_abandoned(const std::string& path) {
        file f = owned(CreateFileW(wide_name(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!f.is_open() || !GetFileInformationByHandle(native_handle(f), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0)
            return std::nullopt;
        return f;
    }

    // Marks the file taken for removal, which its close then makes.
    static void remove_taken(const file& taken, const std::string& /*unused*/) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        // A left-over that stays changes nothing in this run.
        (void)SetFileInformationByHandle(native_handle(taken), FileDispositionInfo, &disposition,
                                         sizeof disposition);
    }

    // Refusals that rewriting in place may get past: a folder that takes no new file, a
    // report held open by a program that shares writing but not deleting.
    static bool may_rewrite_instead(const sys_error& error) {
        return error.kind == failure_kind::system &&
               (error.number == ERROR_ACCESS_DENIED || error.number == ERROR_SHARING_VIOLATION ||
                error.number == ERROR_LOCK_VIOLATION ||
                error.number == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                error.number == ERROR_NOT_SAME_DEVICE);
    }

    static status write_at(const file& f, std::string_view bytes, std::uint64_t offset,
                           const std::string& name, std::size_t* written) {
        return write_all_at(f, bytes, offset, name, written);
    }

    // The earlier report's attributes (hidden, say), or none; its access list and
    // streams go with the replacement below.
    status give_access(temporary_report& temporary, const earlier_report& /*unused*/,
                       const std::string& name) const {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = earlier_attributes != 0 ? earlier_attributes : FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(native_handle(temporary.handle), FileBasicInfo, &basic,
                                        sizeof basic))
            return last_error(name, failed_step::setting_access);
        return {};
    }

    static status sync(const file& f, const std::string& name) {
        if (!FlushFileBuffers(native_handle(f))) return last_error(name, failed_step::syncing);
        return {};
    }

    static status close_handle(file& f, const std::string& name) { return close_file(f, name); }

    // Over an earlier report, a replacement that keeps its access list, attributes and
    // streams; otherwise a move, written through.
    status rename(temporary_report& temporary, const std::string& name) const {
        const std::wstring from = full_name(wide_name(temporary.name));
        const std::wstring to = wide_name(name);
        if (has_earlier) {
            const std::wstring replaced = full_name(earlier_name.empty() ? to : earlier_name);
            if (ReplaceFileW(replaced.c_str(), from.c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
                return {};
            const DWORD error = GetLastError();
            // The earlier report has gone and the new one keeps its own name: the move
            // below puts it in place.
            if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
                return sys_error{static_cast<int>(error), name, failure_kind::system,
                                 failed_step::renaming};
        }
        if (!MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return last_error(name, failed_step::renaming);
        return {};
    }

    static void remove_temporary(temporary_report& temporary) {
        // After a failure that is being told: a file that cannot be removed changes
        // nothing in what the run reports.
        (void)DeleteFileW(wide_name(temporary.name).c_str());
    }

    static status sync_directory(const file& /*unused*/, const std::string& /*unused*/) {
        return {};
    }

    static result<file> open_in_place(const std::string& name) {
        // Readers may stay; a second writer may not, which keeps out a second run.
        file f = owned(CreateFileW(wide_name(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!f.is_open()) return last_error(name, failed_step::opening);
        return f;
    }

    static result<report_in_place> read_in_place(const file& f, const std::string& name) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(native_handle(f), &info))
            return last_error(name, failed_step::opening);
        const std::uint64_t length =
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return report_in_place{identity(info), info.nNumberOfLinks, length};
    }

    // The share mode of the open keeps a second writer out.
    static status lock(const file& /*unused*/, const std::string& /*unused*/) { return {}; }

    static status check_length(std::uint64_t /*unused*/, const std::string& /*unused*/) {
        return {};
    }

    // Takes the space for the new length from the disk without moving the end of the
    // file; a smaller allocation would cut the file, so only growth is asked for.
    static status reserve(const file& f, std::uint64_t length, const std::string& name) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(native_handle(f), &size)) return last_error(name, failed_step::writing);
        if (length <= static_cast<std::uint64_t>(size.QuadPart)) return {};
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFileInformationByHandle(native_handle(f), FileAllocationInfo, &allocation,
                                        sizeof allocation))
            return last_error(name, failed_step::writing);
        return {};
    }

    static status set_length(const file& f, std::uint64_t length, const std::string& name) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFileInformationByHandle(native_handle(f), FileEndOfFileInfo, &end, sizeof end))
            return last_error(name, failed_step::writing);
        return {};
    }
};

}  // namespace

result<replacement> replace_file(const std::string& name, std::string_view text,
                                 const std::string& user_log_name) {
    windows_files files;
    return replace_report(files, name, text, user_log_name);
}

}  // namespace veltrona
