/*
 * Carries out the file calls on Win32 handles, which a `file` holds as plain integers. Names are
 * widened to UTF-16 before opening, and reads and writes loop over ReadFile and WriteFile until
 * the buffer is done, the file ends or a call fails. A failed call's error code goes back in a
 * sys_error with the name and the step.
 */
#include <algorithm>

#include <windows.h>

#include "sys/files.h"
#include "sys/native_windows.h"

namespace veltrona {

namespace {

// The write loop behind write_all and write_all_at; `offset` is null for the position.
status write_loop(HANDLE handle, std::string_view& bytes, const std::uint64_t* offset,
                  const std::string& name, std::size_t* written) {
    std::uint64_t at = offset != nullptr ? *offset : 0;
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so a large buffer goes out in pieces of at most 1 GiB: 2.5
        // GiB takes three calls or more.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        OVERLAPPED position{};
        // The 64-bit offset is split in halves: 5 GiB is 0x140000000, so Offset is 0x40000000 and
        // OffsetHigh is 1.
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        if (!WriteFile(handle, bytes.data(), wanted, &put, offset != nullptr ? &position : nullptr))
            return last_error(name, failed_step::writing);
        // Without this, a call that succeeds but moves nothing would repeat for ever, as `bytes`
        // would never shrink.
        if (put == 0)
            return sys_error{ERROR_WRITE_FAULT, name, failure_kind::system, failed_step::writing};
        bytes.remove_prefix(put);
        at += put;
        if (written != nullptr) *written += put;
    }
    return {};
}

}  // namespace

std::wstring wide_name(const std::string& name) {
    for (const UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        // Strict for UTF-8 only: invalid bytes must fail the first pass for the ANSI page to get
        // its turn.
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size = static_cast<int>(name.size());
        const int length = MultiByteToWideChar(page, flags, name.data(), size, nullptr, 0);
        if (length <= 0 && !name.empty()) continue;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (MultiByteToWideChar(page, flags, name.data(), size, wide.data(), length) != length)
            continue;
        return wide;
    }
    return {};
}

void file::discard() {
    if (is_open()) (void)CloseHandle(as_handle(release()));
}

status close_file(file& f, const std::string& name) {
    if (!f.is_open()) return {};
    if (!CloseHandle(as_handle(f.release()))) return last_error(name, failed_step::closing);
    return {};
}

result<file> open_for_reading(const std::string& name) {
    // Others may go on reading, writing or renaming the log while it is scanned, as on
    // systems where an open file is never locked.
    file f(reinterpret_cast<file::native_type>(
        CreateFileW(wide_name(name).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    // CreateFileW fails with INVALID_HANDLE_VALUE, which is -1 and so equals file::none.
    if (!f.is_open()) return last_error(name, failed_step::opening);
    if (GetFileType(native_handle(f)) != FILE_TYPE_DISK)
        return sys_error{0, name, failure_kind::not_regular, failed_step::opening};
    return f;
}

result<std::uint64_t> file_length(const file& f, const std::string& name) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(native_handle(f), &size)) return last_error(name, failed_step::reading);
    return static_cast<std::uint64_t>(size.QuadPart);
}

result<std::size_t> read_fully(const file& f, std::span<unsigned char> bytes,
                               const std::string& name) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD wanted =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
        DWORD got = 0;
        if (!read_past_locks([&] {
                return ReadFile(native_handle(f), bytes.data() + done, wanted, &got, nullptr);
            })) {
            // Counts as the end of the file, like a read of 0 bytes: the caller gets a short
            // count, not an error.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return last_error(name, failed_step::reading);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

status write_all(file::native_type target, std::string_view& bytes, const std::string& name,
                 on_signal /*signal*/) {
    return write_loop(as_handle(target), bytes, nullptr, name, nullptr);
}

status write_all_at(const file& f, std::string_view bytes, std::uint64_t offset,
                    const std::string& name, std::size_t* written) {
    // `bytes` is this function's own copy of the view, so the caller learns how far a failed write
    // got from `written` alone.
    return write_loop(native_handle(f), bytes, &offset, name, written);
}

}  // namespace veltrona
