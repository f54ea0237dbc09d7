#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>
#include <winternl.h>

#include "sys/files.h"
#include "sys/native_windows.h"
#include "sys/stream.h"

namespace veltrona {

namespace {

DWORD standard_handle_id(int stream) {
    return stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

// A file as the system numbers it: its volume's serial number (0 where it is not told)
// and its number on the volume.
struct file_number {
    DWORD volume = 0;
    std::uint64_t index = 0;
};

// The number of the file `handle` is open on, asked in a way that needs no access to the
// file, as a stream opened only for writing has none to read attributes with; and in one
// that every Windows has (FileInternalInformation), not in the newer one of Windows 8.
std::optional<file_number> number_of(HANDLE handle) {
    using query_call = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
    const HMODULE system = GetModuleHandleW(L"ntdll.dll");
    const auto query = reinterpret_cast<query_call>(reinterpret_cast<void*>(
        system != nullptr ? GetProcAddress(system, "NtQueryInformationFile") : nullptr));
    if (query == nullptr) return std::nullopt;
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER index{};  // all that FILE_INTERNAL_INFORMATION holds
    if (query(handle, &io, &index, sizeof index, FileInternalInformation) < 0) return std::nullopt;
    file_number number{0, static_cast<std::uint64_t>(index.QuadPart)};
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, &number.volume, nullptr, nullptr,
                                       nullptr, 0))
        number.volume = 0;
    return number;
}

}  // namespace

HANDLE stream_handle(int stream) { return GetStdHandle(standard_handle_id(stream)); }

status keep_standard_streams_open() {
    for (int stream = 0; stream <= 2; ++stream) {
        const HANDLE handle = stream_handle(stream);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
        file null_device(reinterpret_cast<file::native_type>(
            CreateFileW(L"NUL", stream == 0 ? GENERIC_READ : GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)));
        if (!null_device.is_open()) return last_error("NUL", failed_step::opening);
        if (!SetStdHandle(standard_handle_id(stream), native_handle(null_device)))
            return last_error("NUL", failed_step::opening);
        (void)null_device.release();  // the stream's for the rest of the run
    }
    return {};
}

bool is_terminal(int stream) {
    DWORD mode = 0;
    const HANDLE handle = stream_handle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A process has one console at most.
bool same_terminal(int stream, int other) { return is_terminal(stream) && is_terminal(other); }

status write_console(HANDLE console, std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return last_error({}, failed_step::writing);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length) != length)
        return last_error({}, failed_step::writing);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        DWORD put = 0;
        if (!WriteConsoleW(console, rest.data(), wanted, &put, nullptr))
            return last_error({}, failed_step::writing);
        if (put == 0)
            return sys_error{ERROR_WRITE_FAULT, {}, failure_kind::system, failed_step::writing};
        rest.remove_prefix(put);
    }
    return {};
}

bool stream_is_file(int stream, const std::string& name) {
    const HANDLE handle = stream_handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    // Opened for no access at all, so that no sharing mode of another program's stops it.
    const file named(reinterpret_cast<file::native_type>(CreateFileW(
        wide_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr)));
    if (!named.is_open()) return false;
    const std::optional<file_number> written = number_of(handle);
    const std::optional<file_number> found = number_of(native_handle(named));
    if (!written || !found) return false;
    // Wine tells no volume for a stream it was handed: the same number is then taken for
    // the same file, which at worst refuses a run, never writes into the log.
    const bool same_volume = written->volume == found->volume || written->volume == 0;
    return same_volume && written->index == found->index;
}

status write_stream(int stream, std::string_view bytes) {
    // Text for a person on a console, whose code page may be any; bytes as they are
    // anywhere else, UTF-8 for the texts of the program, with no line ends added.
    const HANDLE handle = stream_handle(stream);
    if (DWORD mode = 0; GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
    return write_all(reinterpret_cast<file::native_type>(handle), bytes, {});
}

}  // namespace veltrona
