#include <algorithm>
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

// The volume and the number of the file a handle is open on. Asking for them needs the
// right to read attributes, which a stream opened only for writing may lack: the stream
// is then opened again for that right alone, which is checked against the file, not the
// handle, and which no sharing mode of another program's stops.
bool file_number(HANDLE handle, BY_HANDLE_FILE_INFORMATION& number) {
    if (GetFileInformationByHandle(handle, &number)) return true;
    const file attributes(reinterpret_cast<file::native_type>(ReOpenFile(
        handle, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0)));
    return attributes.is_open() && GetFileInformationByHandle(native_handle(attributes), &number);
}

// What a handle tells of its file when it tells no number: its times to the 100
// nanoseconds, its length and its links.
struct file_look {
    FILE_BASIC_INFO times{};
    FILE_STANDARD_INFO size{};
};

bool look_of(HANDLE handle, file_look& look) {
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &look.times, sizeof look.times) &&
           GetFileInformationByHandleEx(handle, FileStandardInfo, &look.size, sizeof look.size);
}

bool same_look(const file_look& one, const file_look& other) {
    return one.times.CreationTime.QuadPart == other.times.CreationTime.QuadPart &&
           one.times.LastWriteTime.QuadPart == other.times.LastWriteTime.QuadPart &&
           one.times.ChangeTime.QuadPart == other.times.ChangeTime.QuadPart &&
           one.size.EndOfFile.QuadPart == other.size.EndOfFile.QuadPart &&
           one.size.NumberOfLinks == other.size.NumberOfLinks &&
           one.size.Directory == other.size.Directory;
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
    // Opened for its attributes alone, so that no sharing mode of another program's stops it.
    const file named(reinterpret_cast<file::native_type>(
        CreateFileW(wide_name(name).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    0, nullptr)));
    if (!named.is_open()) return false;
    BY_HANDLE_FILE_INFORMATION written{}, found{};
    if (file_number(handle, written)) {
        if (!GetFileInformationByHandle(native_handle(named), &found)) return false;
        // A volume of 0 is taken for the log's: at worst that refuses a run, never writes
        // into the log.
        const bool same_volume = written.dwVolumeSerialNumber == found.dwVolumeSerialNumber ||
                                 written.dwVolumeSerialNumber == 0;
        return same_volume && written.nFileIndexHigh == found.nFileIndexHigh &&
               written.nFileIndexLow == found.nFileIndexLow;
    }
    // Wine tells neither the number nor the name of a stream it was handed, only what it
    // reads of the file itself: the same times and length are then taken for the same
    // file, which again at worst refuses a run.
    file_look stream_look, log_look;
    return look_of(handle, stream_look) && look_of(native_handle(named), log_look) &&
           same_look(stream_look, log_look);
}

status write_stream(int stream, std::string_view bytes) {
    // Text for a person on a console, whose code page may be any; bytes as they are
    // anywhere else, UTF-8 for the texts of the program, with no line ends added.
    const HANDLE handle = stream_handle(stream);
    if (DWORD mode = 0; GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
    return write_all(reinterpret_cast<file::native_type>(handle), bytes, {});
}

}  // namespace veltrona
