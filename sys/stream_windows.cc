#include <windows.h>

#include "sys/file.h"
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
        if (!null_device.is_open()) return last_error("NUL");
        if (!SetStdHandle(standard_handle_id(stream), native_handle(null_device)))
            return last_error("NUL");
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

status write_stream(int stream, std::string_view bytes) {
    // Bytes as they are: no line ends added, whatever the stream is.
    return write_all(reinterpret_cast<file::native_type>(stream_handle(stream)), bytes, {});
}

}  // namespace veltrona
