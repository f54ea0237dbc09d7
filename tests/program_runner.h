// Runs the built veltrona in a scratch directory and collects what it did.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "fixtures.h"

namespace veltrona::testing {

struct run_options {
    std::string keys{};           // bytes waiting on standard input, a pipe
    bool keys_from_null = false;  // standard input is /dev/null
    bool stdin_closed = false;    // standard input is not open at all
    std::string stdin_file{};     // standard input is this file, not `keys`
    std::vector<std::string> arguments{};
    std::optional<std::uint64_t> file_size_limit{};      // RLIMIT_FSIZE, bytes
    std::optional<std::uint64_t> address_space_limit{};  // RLIMIT_AS, bytes
    std::optional<uid_t> user{};  // run as this user and group (tests may run as root)
    std::vector<gid_t> groups{};  // with these supplementary groups
    std::optional<std::uint64_t> core_size_limit{};  // RLIMIT_CORE, bytes
    // Signals ignored when it starts, as nohup and `trap ''` leave them.
    std::vector<int> ignored_signals{};
    int timeout_ms = 0;               // > 0: killed (SIGKILL) when still running after this
    std::string stdout_file{};        // standard output is appended to this file, not to `out`
    std::string stderr_file{};        // standard error is appended to this file, not to `err`
    bool stdout_reader_gone = false;  // standard output is a pipe nobody reads any more
    // "NAME=VALUE" entries of the program's environment, otherwise empty: the program
    // reads none, but a preloaded library may.
    std::vector<std::string> environment{};
};

struct run_output {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    bool core_dumped = false;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// The words that run a built program of this build: the program itself, or in a cross
// build the emulator in front of it.
std::vector<std::string> program_command(std::string_view program);
// The same as one /bin/sh command line.
std::string program_shell_line(std::string_view program);
// True when the built programs run under an emulator (a cross build).
inline bool emulated() { return !std::string_view(VELTRONA_EMULATOR).empty(); }
// The line that runs the built veltrona.
inline std::string veltrona_line() { return program_shell_line(VELTRONA_BINARY); }

// Runs veltrona with `dir` as its working directory.
run_output run_veltrona(const scratch_dir& dir, const run_options& options = {});

// A run started and not yet collected, for tests that act while it goes on. One that a
// test leaves without collecting it (an assertion that failed on the way) is killed and
// collected as it goes: nothing a test starts outlives it.
struct running_veltrona {
    pid_t pid = -1;
    int out_fd = -1;  // the read ends of its standard output and error
    int err_fd = -1;
    int timeout_ms = 0;

    running_veltrona(pid_t child, int out, int err, int timeout)
        : pid(child), out_fd(out), err_fd(err), timeout_ms(timeout) {}
    running_veltrona(running_veltrona&& other) noexcept;
    running_veltrona& operator=(running_veltrona&&) = delete;
    ~running_veltrona();
};
running_veltrona start_veltrona(const scratch_dir& dir, const run_options& options = {});
run_output finish_veltrona(running_veltrona& run);

// The file offset of the first descriptor `pid` has open on `file`, if any.
std::optional<std::uint64_t> file_position(pid_t pid, const std::string& file);

// Polls until `run` has read more than `past` bytes of `file`; false after `timeout_ms`.
bool wait_until_reading(const running_veltrona& run, const std::string& file,
                        std::uint64_t past = 0, int timeout_ms = 60000);

// Writes a sample user log of `records` records with the sample generator.
void make_sample_log(const scratch_dir& dir, std::string_view name, std::uint64_t records,
                     std::uint64_t seed = 1987);

// A user log of `records` zero records that takes no disk: long enough to act during its
// scan.
void make_sparse_log(const scratch_dir& dir, std::uint64_t records);

// What stands under the report's name before a run, to tell whether the run replaced it.
inline const std::string earlier_report = "earlier report\r\n";

// Every signal of the system's range, the real-time ones included, that ends a process
// by its default action and that a program may catch, but SIGPIPE and SIGXFSZ, which the
// program ignores: a closed pipe and a file-size limit are failed writes.
std::vector<int> signals_that_end_a_run();

// Whether the signal's default action writes a core file where one is allowed.
bool dumps_core_by_default(int signal);

// An unprivileged user for permission tests, when the tests run as root.
std::optional<uid_t> unprivileged_user();

}  // namespace veltrona::testing
