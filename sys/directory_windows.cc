#include <windows.h>

#include "sys/directory.h"
#include "sys/file.h"
#include "sys/native_windows.h"

namespace veltrona {

bool is_regular_file(const std::string& name) {
    // Opened, not just looked up, so that a link counts as what it leads to.
    file f(reinterpret_cast<file::native_type>(CreateFileW(
        wide_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!f.is_open()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(native_handle(f)) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(native_handle(f), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

result<std::string> find_in_any_case(std::string_view wanted, bool /*regular_only*/) {
    return std::string(wanted);  // the file system decides letter case
}

}  // namespace veltrona
