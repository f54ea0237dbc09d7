/*
 * Ties the error functions to POSIX: errno is captured into a sys_error, strerror gives its text,
 * and each failure the program finds for itself is shown as a fixed errno value.
 */
#include <cerrno>
#include <cstring>

#include "sys/error.h"

namespace veltrona {

sys_error last_error(std::string file, failed_step step) {
    return {errno, std::move(file), failure_kind::system, step};
}

// Returned as a string of its own, since a later strerror call may overwrite the text.
std::string system_text(int number) { return std::strerror(number); }

int shown_number(const sys_error& error) {
    // No default: a kind without its number does not compile (-Wswitch).
    switch (error.kind) {
        case failure_kind::system:
            break;
        case failure_kind::cut_short:
            return EIO;
        case failure_kind::not_regular:
            return ENOENT;
        case failure_kind::user_log:
            return EPERM;
        case failure_kind::other_links:
            return EMLINK;
        case failure_kind::replaced_meanwhile:
            return EBUSY;
    }
    return error.number;
}

}  // namespace veltrona
