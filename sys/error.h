// One error of the system's, or one of the program's own, and the file it concerns; and
// the one result shape of everything that can fail.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace veltrona {

// The failures the program finds for itself, where the system reports none.
enum class failure_kind : unsigned char {
    system,              // `number` is the system's error number (errno, or GetLastError)
    cut_short,           // the file ended before the length it had when it was opened
    not_regular,         // the name leads to something other than a regular file
    user_log,            // the report's name leads to the user log's own file
    other_links,         // a file to be rewritten in place has other names as well
    replaced_meanwhile,  // the name led to another file when it was opened
};

// The step of the work on a file that failed, which standard error names.
enum class failed_step : unsigned char {
    none,  // said by the cause alone
    opening,
    creating,  // the new file beside the report
    reading,
    writing,
    setting_access,  // the new report's owner, group, mode and access list
    syncing,
    closing,
    renaming,
    locking,
};

struct sys_error {
    int number = 0;
    std::string file;  // empty for a standard stream
    failure_kind kind = failure_kind::system;
    failed_step step = failed_step::none;
};

// The error of the system call that failed last, on this thread, in `step`.
sys_error last_error(std::string file, failed_step step);

// "syncing": the step as standard error names it; empty for none.
std::string_view step_text(failed_step step);

// The number shown for it: the system's own, or for a failure of the program's own the
// number this platform gives that failure.
int shown_number(const sys_error& error);

// The system's text for one of its error numbers.
std::string system_text(int number);

// Its cause: the system's text for the number, or the text of the program's failure.
std::string cause_text(const sys_error& error);

// "Error N: cause (FILE)", for the screen.
std::string describe(const sys_error& error);

// "FILE: step: cause", for standard error (without the step where it has none).
std::string complaint_text(const sys_error& error);

struct nothing {};

// A value, or the error that kept it from being made.
template <typename T = nothing>
class [[nodiscard]] result {
   public:
    result() requires std::is_same_v<T, nothing>
    = default;
    result(T value) : state(std::move(value)) {}          // NOLINT(google-explicit-constructor)
    result(sys_error error) : state(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    explicit operator bool() const noexcept { return state.index() == 0; }
    T& operator*() & { return std::get<0>(state); }
    const T& operator*() const& { return std::get<0>(state); }
    const sys_error& error() const& { return std::get<1>(state); }
    sys_error&& error() && { return std::get<1>(std::move(state)); }

   private:
    std::variant<T, sys_error> state;
};

// The result of an action that makes no value.
using status = result<>;

}  // namespace veltrona
