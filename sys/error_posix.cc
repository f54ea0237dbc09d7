#include <cerrno>
#include <cstring>

#include "sys/error.h"

namespace veltrona {

sys_error last_error(std::string file) { return {errno, std::move(file)}; }

std::string system_text(int number) { return std::strerror(number); }

int shown_number(const sys_error& error) {
    if (error.kind == failure_kind::cut_short) return EIO;
    if (error.kind == failure_kind::not_regular) return ENOENT;
    if (error.kind == failure_kind::user_log) return EPERM;
    if (error.kind == failure_kind::other_links) return EMLINK;
    if (error.kind == failure_kind::replaced_meanwhile) return EBUSY;
    return error.number;
}

}  // namespace veltrona
