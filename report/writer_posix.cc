/*
 * Runs the shared replacement steps with the POSIX file operations.
 */
#include "report/files_posix.h"
#include "report/writer.h"

namespace veltrona {

result<replacement> replace_file(const std::string& name, std::string_view text,
                                 const std::string& user_log_name) {
    // The signals are held and released through this one object.
    posix_files files;
    return replace_report(files, name, text, user_log_name);
}

}  // namespace veltrona
