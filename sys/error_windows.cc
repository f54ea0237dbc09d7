#include <string>
#include <string_view>

#include <windows.h>

#include "sys/error.h"

namespace veltrona {

namespace {

// The system's text in the user's language, as UTF-8: the screen takes it as code page
// 437 and a console as UTF-16, each as far as it can show it. Without the line end and
// the full stop, since it stands inside a sentence of ours.
std::string text_of(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Language 0: the thread's, the user's, the system's, then U.S. English, as there are.
    const DWORD length =
        FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0) return "Unknown error " + std::to_string(error);
    std::wstring_view wide(text, length);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.remove_suffix(1);
    if (!wide.empty() && wide.back() == L'.') wide.remove_suffix(1);
    const int size = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, result.data(), bytes, nullptr,
                              nullptr);
    (void)LocalFree(text);
    return result;
}

}  // namespace

std::string system_text(int number) { return text_of(static_cast<DWORD>(number)); }

sys_error last_error(std::string file, failed_step step) {
    return {static_cast<int>(GetLastError()), std::move(file), failure_kind::system, step};
}

int shown_number(const sys_error& error) {
    // No default: a kind without its number does not compile (-Wswitch).
    switch (error.kind) {
        case failure_kind::system:
            break;
        case failure_kind::cut_short:
            return ERROR_HANDLE_EOF;
        case failure_kind::not_regular:
            return ERROR_FILE_NOT_FOUND;
        case failure_kind::user_log:
            return ERROR_ACCESS_DENIED;
        case failure_kind::other_links:
            return ERROR_TOO_MANY_LINKS;
        case failure_kind::replaced_meanwhile:
            return ERROR_BUSY;
    }
    return error.number;
}

}  // namespace veltrona
