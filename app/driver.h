// The run, from the title bar to the closing line, as a fixed sequence of stages.
#pragma once

#include <string>

#include "app/scan.h"

namespace veltrona {

inline constexpr int exit_done = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_bad_input = 2;

struct run_result {
    int exit_code = exit_done;
    int signal = 0;         // a break or termination signal ended the run
    std::string complaint;  // one line naming the cause of a non-zero exit code
    std::string warning{};  // one line on what went wrong without failing the run
    // Standard output or error that is the user log's own file: nothing is written there.
    bool output_is_user_log = false;
    bool error_is_user_log = false;
};

// Runs every stage on the console and keyboard of `io`, in the current directory.
run_result run_veltrona(console_io& io);

}  // namespace veltrona
