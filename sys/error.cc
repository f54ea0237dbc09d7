#include "sys/error.h"

namespace veltrona {

std::string cause_text(const sys_error& error) {
    if (error.kind == failure_kind::cut_short) return "File cut short while it was read";
    if (error.kind == failure_kind::not_regular) return "Not a regular file";
    if (error.kind == failure_kind::user_log) return "File is the user log";
    if (error.kind == failure_kind::other_links) return "File has other links";
    if (error.kind == failure_kind::replaced_meanwhile)
        return "File was replaced while it was opened";
    return system_text(error.number);
}

std::string describe(const sys_error& error) {
    return "Error " + std::to_string(shown_number(error)) + ": " + cause_text(error) + " (" +
           error.file + ")";
}

}  // namespace veltrona
