/*
 * Puts a sys_error into words in two layouts that share cause_text: complaint_text leads with the
 * file and names the failed step, while describe leads with a number and ends with the file. The
 * system's own texts and the numbers shown come from system_text and shown_number, which each
 * platform defines for itself.
 */
#include "sys/error.h"

namespace veltrona {

std::string cause_text(const sys_error& error) {
    // No default: a kind without its text does not compile (-Wswitch).
    switch (error.kind) {
        // Goes on to the lookup below, since this is the one kind whose text depends on `number`.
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

std::string_view step_text(failed_step step) {
    // No default: a step without its text does not compile (-Wswitch).
    switch (step) {
        case failed_step::none:
            break;
        case failed_step::opening:
            return "opening";
        case failed_step::creating:
            return "creating";
        case failed_step::reading:
            return "reading";
        case failed_step::writing:
            return "writing";
        case failed_step::setting_access:
            return "setting access";
        case failed_step::syncing:
            return "syncing";
        case failed_step::closing:
            return "closing";
        case failed_step::renaming:
            return "renaming";
        case failed_step::locking:
            return "locking";
    }
    return {};
}

std::string complaint_text(const sys_error& error) {
    std::string text = error.file + ": ";
    // Reading "a.log" with kind cut_short gives "a.log: reading: File cut short while it was
    // read".
    if (const std::string_view step = step_text(error.step); !step.empty())
        text.append(step).append(": ");
    return text + cause_text(error);
}

std::string describe(const sys_error& error) {
    // Not error.number, which may be 0 for a failure of the program's own, as open_for_reading
    // sets it for not_regular.
    return "Error " + std::to_string(shown_number(error)) + ": " + cause_text(error) + " (" +
           error.file + ")";
}

}  // namespace veltrona
