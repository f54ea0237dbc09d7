#include <string>

#include <windows.h>

#include "sys/error.h"

namespace veltrona {

namespace {

// The system's text, in English where the system has it: the screen shows code page 437,
// and the texts of other languages may not be written in it. Without the line end and
// the full stop, since it stands inside a sentence of ours.
std::string text_of(DWORD error) {
    char* text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        length = FormatMessageA(flags, nullptr, error, language, reinterpret_cast<LPSTR>(&text), 0,
                                nullptr);
        if (length > 0) break;
    }
    if (length == 0) return "Unknown error " + std::to_string(error);
    std::string result(text, length);
    (void)LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\r' || result.back() == '\n' || result.back() == ' '))
        result.pop_back();
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

}  // namespace

std::string system_text(int number) { return text_of(static_cast<DWORD>(number)); }

sys_error last_error(std::string file) {
    return {static_cast<int>(GetLastError()), std::move(file)};
}

int shown_number(const sys_error& error) {
    if (error.kind == failure_kind::cut_short) return ERROR_HANDLE_EOF;
    if (error.kind == failure_kind::not_regular) return ERROR_FILE_NOT_FOUND;
    if (error.kind == failure_kind::user_log) return ERROR_ACCESS_DENIED;
    if (error.kind == failure_kind::other_links) return ERROR_TOO_MANY_LINKS;
    if (error.kind == failure_kind::replaced_meanwhile) return ERROR_BUSY;
    return error.number;
}

}  // namespace veltrona
