// The file operations the report's replacement is made of, on Windows: the contract of
// report/replacement.h, also run by the tests against real files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <aclapi.h>
#include <windows.h>

#include "report/replacement.h"
#include "sys/files.h"
#include "sys/native_windows.h"
#include "sys/signals.h"

namespace veltrona {

struct windows_files {
    // What the new report takes over from the earlier one: its attributes and, where the
    // file system keeps one, its access list.
    struct earlier_kept {
        DWORD attributes = 0;
        std::vector<unsigned char> security;  // self-relative, the access list only; empty: none
    };
    using earlier = earlier_report<earlier_kept>;

    static file owned(HANDLE handle) { return file(reinterpret_cast<file::native_type>(handle)); }

    static file_identity identity(const BY_HANDLE_FILE_INFORMATION& info) {
        return {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }

    // The attributes a report may carry over; the rest describe the file, not the user's
    // wish. Archive is always set: a changed report is what an archive-bit backup wants.
    static constexpr DWORD kept_attributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

    static void hold_signals() { hold_ending_signals(); }
    static void release_signals() { release_ending_signals(); }

    static result<earlier> look_up(const std::string& name) {
        // The name itself, not what a link under it leads to: a link is replaced.
        file f = owned(CreateFileW(
            wide_name(name).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!f.is_open()) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return earlier{};
            return sys_error{static_cast<int>(error), name, failure_kind::system,
                             failed_step::opening};
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(native_handle(f), &info))
            return last_error(name, failed_step::opening);
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0)
            return earlier{};
        // A read-only report is kept, as if it were to be rewritten in place: the rename
        // would replace it all the same.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return sys_error{ERROR_ACCESS_DENIED, name, failure_kind::system, failed_step::opening};
        result<std::vector<unsigned char>> security = access_list_of(f, name);
        if (!security) return std::move(security).error();
        return earlier{
            true, identity(info), {info.dwFileAttributes & kept_attributes, std::move(*security)}};
    }

    // The access list of `f` as a self-relative descriptor; empty where the file system
    // keeps none (FAT, some network shares).
    static result<std::vector<unsigned char>> access_list_of(const file& f,
                                                             const std::string& name) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error =
            GetSecurityInfo(native_handle(f), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor);
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
            return std::vector<unsigned char>{};
        if (error != ERROR_SUCCESS)
            return sys_error{static_cast<int>(error), name, failure_kind::system,
                             failed_step::opening};
        const auto* bytes = static_cast<const unsigned char*>(descriptor);
        std::vector<unsigned char> kept(bytes, bytes + GetSecurityDescriptorLength(descriptor));
        (void)LocalFree(descriptor);  // memory the call gave us; nothing to tell
        return kept;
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

    // Nothing to sync: the rename writes through.
    static result<file> open_directory(const std::string& /*unused*/) { return file{}; }

    // A new, unused file beside `name`, hidden: a leading dot hides nothing here. It is
    // held open without sharing until it has the report's name, so that a later run can
    // tell it from one a run left behind; and a crash removes it.
    static result<temporary_report> create_temporary(const std::string& name) {
        std::uint64_t seed =
            GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
        const std::size_t base = name.find_last_of("/\\:") + 1;  // 0 for a name without a folder
        for (int attempt = 0; attempt < 100; ++attempt) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            std::string temporary = temporary_name(std::string_view(name).substr(0, base),
                                                   std::string_view(name).substr(base), seed >> 40);
            file f =
                owned(CreateFileW(wide_name(temporary).c_str(), GENERIC_WRITE | DELETE | WRITE_DAC,
                                  0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
            if (f.is_open()) {
                delete_on_crash(native_handle(f));
                return temporary_report{std::move(f), std::move(temporary)};
            }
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

    // The file `path` opened for deleting, when it is a file of this user's, not a folder
    // or a link, and no live run holds it: a live run holds its new file open without
    // sharing it, so the open is refused while it lives.
    static std::optional<file> take_if_abandoned(const std::string& path) {
        file f =
            owned(CreateFileW(wide_name(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                              0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!f.is_open() || !GetFileInformationByHandle(native_handle(f), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0 ||
            !owned_by_this_user(f))
            return std::nullopt;
        return f;
    }

    // Whether the owner of `f` is the user this process runs as, or the owner this
    // process gives the files it makes (for an elevated administrator, the group of
    // administrators); no, when that cannot be told.
    static bool owned_by_this_user(const file& f) {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(native_handle(f), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;
        bool same = false;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            std::vector<unsigned char> user(256);
            std::vector<unsigned char> maker(256);
            DWORD size = 0;
            if (GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                                    &size))
                same = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
            if (!same && GetTokenInformation(token, TokenOwner, maker.data(),
                                             static_cast<DWORD>(maker.size()), &size))
                same = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(maker.data())->Owner) != 0;
            (void)CloseHandle(token);  // only queried: nothing to tell
        }
        (void)LocalFree(descriptor);  // memory the call gave us; nothing to tell
        return same;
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
    // report held open by a program that shares writing but not deleting, a report on
    // another volume than its folder.
    static bool may_rewrite_instead(const sys_error& error) {
        return error.kind == failure_kind::system &&
               (error.number == ERROR_ACCESS_DENIED || error.number == ERROR_SHARING_VIOLATION ||
                error.number == ERROR_LOCK_VIOLATION || error.number == ERROR_NOT_SAME_DEVICE);
    }

    static status write_at(const file& f, std::string_view bytes, std::uint64_t offset,
                           const std::string& name, std::size_t* written) {
        return write_all_at(f, bytes, offset, name, written);
    }

    // The earlier report's attributes (hidden, say) and access list, or for a new report
    // what the folder gives a new file; always the archive attribute, which setting the
    // attributes would otherwise clear.
    static status give_access(temporary_report& temporary, const earlier& report,
                              const std::string& name) {
        FILE_BASIC_INFO basic{};  // times of 0: left as they are
        basic.FileAttributes = report.kept.attributes | FILE_ATTRIBUTE_ARCHIVE;
        if (!SetFileInformationByHandle(native_handle(temporary.handle), FileBasicInfo, &basic,
                                        sizeof basic))
            return last_error(name, failed_step::setting_access);
        if (!report.exists || report.kept.security.empty()) return {};
        // The access list exactly as the earlier report's: its own entries, and whether it
        // takes the folder's inherited ones.
        auto* descriptor =
            const_cast<unsigned char*>(report.kept.security.data());  // read, never written
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL list = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) ||
            !GetSecurityDescriptorControl(descriptor, &control, &revision))
            return last_error(name, failed_step::setting_access);
        if (!present) return {};
        const SECURITY_INFORMATION which =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD error = SetSecurityInfo(native_handle(temporary.handle), SE_FILE_OBJECT, which,
                                            nullptr, nullptr, list, nullptr);
        // A file system that keeps no access list has none to give away.
        if (error == ERROR_SUCCESS || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION)
            return {};
        return sys_error{static_cast<int>(error), name, failure_kind::system,
                         failed_step::setting_access};
    }

    static status sync(const file& f, const std::string& name) {
        if (!FlushFileBuffers(native_handle(f))) return last_error(name, failed_step::syncing);
        return {};
    }

    static status close_handle(file& f, const std::string& name) { return close_file(f, name); }

    // The name with its folder and drive, as the rename below takes it.
    static std::wstring full_name(const std::wstring& name) {
        std::wstring full(MAX_PATH, L'\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            const DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()),
                                                  full.data(), nullptr);
            if (length == 0) return name;
            if (length < full.size()) {
                full.resize(length);
                return full;
            }
            full.resize(length);
        }
        return name;
    }

    // One rename that replaces the earlier report in a single step, through the new
    // file's own handle (which no other run can open), then written through. The name is
    // the report's as its folder holds it, so its letter case stays.
    static status rename(temporary_report& temporary, const std::string& name) {
        const std::wstring target = full_name(wide_name(name));
        const std::size_t bytes = target.size() * sizeof(wchar_t);
        std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);  // with the NUL
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(bytes);
        std::copy(target.begin(), target.end(), rename->FileName);
        // Once it has the report's name, a crash must not remove it.
        delete_on_crash(nullptr);
        const HANDLE handle = native_handle(temporary.handle);
        if (!SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                        static_cast<DWORD>(buffer.size())))
            return last_error(name, failed_step::renaming);
        if (!FlushFileBuffers(handle)) return last_error(name, failed_step::renaming);
        return {};
    }

    // After a failure that is being told: a file that cannot be removed changes nothing
    // in what the run reports. While the handle is open no other can delete it.
    static void remove_temporary(temporary_report& temporary) {
        delete_on_crash(nullptr);
        if (temporary.handle.is_open()) {
            FILE_DISPOSITION_INFO removed{TRUE};
            (void)SetFileInformationByHandle(native_handle(temporary.handle), FileDispositionInfo,
                                             &removed, sizeof removed);
            temporary.handle = file{};  // closed: the file goes with its last handle
            return;
        }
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
    // file; a smaller allocation would cut the file, so only growth is asked for. A file
    // system that cannot reserve (FAT, network shares, Wine) is written all the same.
    static status reserve(const file& f, std::uint64_t length, const std::string& name) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(native_handle(f), &size)) return last_error(name, failed_step::writing);
        if (length <= static_cast<std::uint64_t>(size.QuadPart)) return {};
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
        if (SetFileInformationByHandle(native_handle(f), FileAllocationInfo, &allocation,
                                       sizeof allocation))
            return {};
        return reservation_unsupported(GetLastError()) ? status{}
                                                       : last_error(name, failed_step::writing);
    }

    static bool reservation_unsupported(DWORD error) {
        return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
               error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION;
    }

    static status set_length(const file& f, std::uint64_t length, const std::string& name) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFileInformationByHandle(native_handle(f), FileEndOfFileInfo, &end, sizeof end))
            return last_error(name, failed_step::writing);
        return {};
    }
};

static_assert(replacement_files<windows_files>);

}  // namespace veltrona
