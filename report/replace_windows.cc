#include <algorithm>
#include <cstdint>
#include <string>

#include <windows.h>

#include "report/writer.h"
#include "sys/file.h"
#include "sys/native_windows.h"

namespace veltrona {

namespace {

int last_error() { return static_cast<int>(GetLastError()); }

// Creates a new, unused file beside `name`; none open, with the error set, when none can
// be made.
file create_temporary(const std::string& name, std::wstring& temporary) {
    std::uint64_t seed =
        GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t base = name.find_last_of("/\\:") + 1;  // 0 for a name without a folder
        temporary = wide_name(name.substr(0, base) + "." + name.substr(base) + "." +
                              std::to_string(seed >> 40));
        file f(reinterpret_cast<file::native_type>(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                                               nullptr, CREATE_NEW,
                                                               FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (f.is_open()) return f;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return f;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return {};
}

// Writes all of `data` at `offset`, counting the bytes in `done`; returns 0 or the error.
int write_all_at(const file& f, std::string_view data, LONGLONG offset, std::size_t& done) {
    done = 0;
    const status written =
        veltrona::write_all_at(f, data, static_cast<std::uint64_t>(offset), {}, &done);
    return written ? 0 : written.error().number;
}

// Sets the file's length; a longer file has its space taken from the disk at once.
int set_length(const file& f, LONGLONG length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(native_handle(f), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : last_error();
}

// For a folder that takes no new file: the report rewritten where it stands, as writing
// it under its own name would. The new length is taken first, so that a full disk fails
// while every byte of the earlier report is in place, and the bytes past the old end go
// before those over it. Only a write that fails after the first byte over the earlier
// report leaves a report that is neither.
int rewrite_in_place(const std::wstring& target, std::string_view text) {
    file f(reinterpret_cast<file::native_type>(CreateFileW(target.c_str(), GENERIC_WRITE,
                                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                           FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!f.is_open()) return last_error();
    LARGE_INTEGER earlier{};
    int error = GetFileSizeEx(native_handle(f), &earlier) ? 0 : last_error();
    const auto length = static_cast<LONGLONG>(text.size());
    const LONGLONG old_length = earlier.QuadPart;
    if (error == 0 && length > old_length) error = set_length(f, length);
    const auto over = static_cast<std::size_t>(std::min(length, old_length));
    std::size_t past_end = 0;
    std::size_t over_earlier = 0;
    if (error == 0)
        error = write_all_at(f, text.substr(over), static_cast<LONGLONG>(over), past_end);
    if (error == 0) {
        error = write_all_at(f, text.substr(0, over), 0, over_earlier);
        if (error == 0) error = set_length(f, length);
        if (error == 0 && !FlushFileBuffers(native_handle(f))) error = last_error();
    }
    // Nothing written over the earlier report: what grew goes again.
    if (error != 0 && over_earlier == 0) (void)set_length(f, old_length);
    const status closed = close_file(f);
    if (!closed && error == 0) error = closed.error().number;
    return error;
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
    file f = create_temporary(name, temporary);
    if (!f.is_open()) {
        const int error = last_error();
        const bool has_earlier =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        return has_earlier && error == ERROR_ACCESS_DENIED ? rewrite_in_place(target, text) : error;
    }
    std::size_t written = 0;
    int error = write_all_at(f, text, 0, written);
    if (error == 0 && !FlushFileBuffers(native_handle(f))) error = last_error();
    const status closed = close_file(f);
    if (!closed && error == 0) error = closed.error().number;
    // Write-through: the move is on disk when it returns, as the data already is.
    if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = last_error();
    if (error != 0) (void)DeleteFileW(temporary.c_str());  // the failure is the one to tell
    return error;
}

}  // namespace veltrona
