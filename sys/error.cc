#include "sys/error.h"

namespace veltrona {

std::string cause_text(const sys_error& error) {
    if (error.kind == failure_kind::cut_short) return "File cut short while it was read";
    if (error.kind == failure_kind::not_regular) return "Not a regular file";
    return system_text(error.number);
}

std::string describe(const sys_error& error) {
    return "Error " + std::to_string(shown_number(error)) + ": " + cause_text(error) + " (" +
           error.file + ")";
}

}  // namespace veltrona
