#include "sys/error.h"

namespace veltrona {

std::string cause_text(const sys_error& error) {
    // No default: a kind without its text does not compile (-Wswitch).
    switch (error.kind) {
        case failure_kind::system:
            break;
        case failure_kind::cut_short:
            return "File cut short while it was read";
        case failure_kind::not_regular:
            return "Not a regular file";
        case failure_kind::user_log:
            return "File is the user log";
        case failure_kind::other_links:
            return "File has other links";
        case failure_kind::replaced_meanwhile:
            return "File was replaced while it was opened";
    }
    return system_text(error.number);
}

std::string describe(const sys_error& error) {
    return "Error " + std::to_string(shown_number(error)) + ": " + cause_text(error) + " (" +
           error.file + ")";
}

}  // namespace veltrona
