#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <windows.h>

#include "sys/files.h"
#include "sys/native_windows.h"
#include "sys/stream.h"

namespace veltrona {

namespace {

DWORD standard_handle_id(int stream) {
    return stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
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
    // The file's number asks no access of a handle, as a stream opened only for writing
    // has none to read attributes with.
    FILE_ID_INFO written{}, found{};
    if (!named.is_open() ||
        !GetFileInformationByHandleEx(handle, FileIdInfo, &written, sizeof written) ||
        !GetFileInformationByHandleEx(native_handle(named), FileIdInfo, &found, sizeof found))
        return false;
    // Wine tells no volume for a stream it was handed: the same number is then taken for
    // the same file, which at worst refuses a run, never writes into the log.
    const bool same_volume =
        written.VolumeSerialNumber == found.VolumeSerialNumber || written.VolumeSerialNumber == 0;
    return same_volume && std::memcmp(&written.FileId, &found.FileId, sizeof found.FileId) == 0;
}

status write_stream(int stream, std::string_view bytes) {
    // Text for a person on a console, whose code page may be any; bytes as they are
    // anywhere else, UTF-8 for the texts of the program, with no line ends added.
    const HANDLE handle = stream_handle(stream);
    if (DWORD mode = 0; GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
    return write_all(reinterpret_cast<file::native_type>(handle), bytes, {});
}

}  // namespace veltrona
