/*
 * Runs the program under test in a child process and collects its output and the way it ended.
 * start_veltrona prepares input, pipes, arguments and limits and forks; finish_veltrona drains
 * both output pipes and then waits for the child. Between the two calls a test can watch the child
 * through its pid, for example with wait_until_reading. running_veltrona owns the child and the
 * read ends, and its destructor kills and collects a child that was not finished. The remaining
 * functions make log files and choose signals and a user for the tests.
 */
#include "program_runner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace veltrona::testing {

namespace {

// Between fork and exec only system calls: the test forks from several threads at once,
// and an allocator lock that another thread held at the fork is never let go in the child.
void fail_in_child(const char* what) {
    // Saved first, because the writes below may change errno. strerrorname_np gives a constant
    // name without allocating, or null for an unknown number, which the loop skips.
    const int error = errno;
    for (const char* piece : {"child: ", what, ": ", strerrorname_np(error), "\n"}) {
        if (piece != nullptr) (void)!::write(2, piece, std::strlen(piece));
    }
    // Unlike exit, this runs no exit handlers and flushes no stdio buffers copied from the parent,
    // whose text would otherwise appear twice.
    _exit(127);
}

// The emulator's words, split at blanks.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    std::istringstream in(VELTRONA_EMULATOR);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(std::string_view word) {
    std::string result = "'";
    for (const char c : word) {
        if (c == '\'')
            result.append("'\\''");
        else
            result.push_back(c);
    }
    result.push_back('\'');
    return result;
}

}  // namespace

std::vector<std::string> program_command(std::string_view program) {
    std::vector<std::string> words = emulator_words();
    words.emplace_back(program);
    return words;
}

std::string program_shell_line(std::string_view program) {
    std::string line;
    for (const std::string& word : program_command(program)) {
        if (!line.empty()) line.push_back(' ');
        line.append(quoted(word));
    }
    return line;
}

running_veltrona start_veltrona(const scratch_dir& dir, const run_options& options) {
    // The keys are in the pipe, and its write end closed, before the program starts: its
    // first poll finds them all, and no write can meet a reader that has gone.
    int key_pipe[2] = {-1, -1};
    // With any other kind of input the pipe is not made, and the -1 left here tells the parent
    // below that there is nothing to close.
    if (!options.keys_from_null && !options.stdin_closed && options.stdin_file.empty()) {
        if (pipe2(key_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const auto size = static_cast<int>(options.keys.size());
        // Nothing reads the pipe yet, so a write larger than its capacity would block for ever.
        // The pipe is enlarged first, and a refusal is an error.
        if (size > fcntl(key_pipe[1], F_GETPIPE_SZ) && fcntl(key_pipe[1], F_SETPIPE_SZ, size) < 0)
            throw std::runtime_error("the keys do not fit in a pipe");
        if (::write(key_pipe[1], options.keys.data(), options.keys.size()) !=
            static_cast<ssize_t>(options.keys.size()))
            throw std::runtime_error("cannot write the keys");
        close(key_pipe[1]);
    }
    // Pipes, not files, take the output: a file-size limit must not cut the screen.
    int out_pipe[2], err_pipe[2];
    // Close-on-exec is set as the pipes are made. A child forked by another thread would otherwise
    // carry a write end through its exec, and the reader here would see no end of file until that
    // child ended.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // The command and its environment are made before the fork (see fail_in_child). The
    // program is opened here, before privileges are dropped in the child: the build tree
    // may lie in a directory that the unprivileged user cannot enter (a checkout under a
    // mode 0700 folder). An emulator is given the open file by its /proc name, so the
    // child keeps it open for it.
    const std::string program = VELTRONA_BINARY;
    std::vector<std::string> words = emulator_words();
    const bool emulated = !words.empty();
    const int executable = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0) throw std::runtime_error("cannot open the program");
    words.push_back(emulated ? "/proc/self/fd/" + std::to_string(executable) : program);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    // These pointers lead into the strings of words, which must not change or go away before the
    // exec. The same holds for envp and variables.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child gets only these variables, not the environment of the test itself.
    std::vector<std::string> variables = options.environment;
    // A sanitized program's leak check leaves out what the C library keeps for good, as
    // listed in the suppressions file, unless the test sets the check's options itself.
    if (!std::string_view(VELTRONA_LEAK_SUPPRESSIONS).empty() &&
        std::none_of(variables.begin(), variables.end(), [](const std::string& variable) {
            return variable.starts_with("LSAN_OPTIONS=");
        }))
        variables.emplace_back(
            "LSAN_OPTIONS=print_suppressions=0:suppressions=" VELTRONA_LEAK_SUPPRESSIONS);
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const char* const standard_input =
        options.keys_from_null ? "/dev/null" : options.stdin_file.c_str();

    const pid_t child = fork();
    if (child < 0) {
        close(executable);
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Comes before the opens below, so relative names for the stream files are looked up in
        // the scratch directory.
        if (chdir(dir.path.c_str()) != 0) fail_in_child("chdir");
        if (options.stdin_closed) {
            close(0);
        } else if (options.keys_from_null || !options.stdin_file.empty()) {
            const int fd = open(standard_input, O_RDONLY);
            if (fd < 0) fail_in_child("open standard input");
            dup2(fd, 0);
            close(fd);
        } else {
            // The copy made by dup2 does not have close-on-exec set, so descriptor 0 survives the
            // exec while the pipe's own descriptors are closed. The output pipes rely on the same
            // rule.
            dup2(key_pipe[0], 0);
        }
        if (!options.stdout_file.empty()) {
            // There is no O_CREAT, so the file must already exist; the output is added at its end.
            const int fd = open(options.stdout_file.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) fail_in_child("open stdout_file");
            dup2(fd, 1);
            close(fd);
        } else if (options.stdout_reader_gone) {
            // The read end is closed before the exec, so even the program's first write finds no
            // reader.
            int gone[2];
            if (pipe(gone) != 0) fail_in_child("pipe");
            close(gone[0]);
            dup2(gone[1], 1);
            close(gone[1]);
        } else {
            dup2(out_pipe[1], 1);
        }
        if (!options.stderr_file.empty()) {
            const int fd = open(options.stderr_file.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) fail_in_child("open stderr_file");
            dup2(fd, 2);
            close(fd);
        } else {
            dup2(err_pipe[1], 2);
        }
        if (options.file_size_limit) {
            // Soft and hard limit are the same, so the program cannot raise it again without
            // privileges.
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child("setrlimit");
        }
        if (options.core_size_limit) {
            const rlimit limit{*options.core_size_limit, *options.core_size_limit};
            if (setrlimit(RLIMIT_CORE, &limit) != 0) fail_in_child("setrlimit");
        }
        for (const int signal : options.ignored_signals) {
            // An ignored signal stays ignored across exec, while a handler would be reset to the
            // default.
            struct sigaction ignored {};
            ignored.sa_handler = SIG_IGN;
            if (sigaction(signal, &ignored, nullptr) != 0) fail_in_child("sigaction");
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) fail_in_child("setrlimit");
        }
        // An emulator opens the program by its /proc name after the exec, so close-on-exec must be
        // cleared. Without an emulator, fexecve uses the descriptor directly.
        if (emulated && fcntl(executable, F_SETFD, 0) != 0) fail_in_child("keep the program open");
        if (options.user) {
            // The order matters: changing groups needs privileges that setuid gives up, so setuid
            // comes last. The user's number serves as the group number too.
            if (setgroups(options.groups.size(), options.groups.data()) != 0 ||
                setgid(*options.user) != 0 || setuid(*options.user) != 0)
                fail_in_child("drop privileges");
        }
        if (emulated)
            execve(argv[0], argv.data(), envp.data());
        else
            fexecve(executable, argv.data(), envp.data());
        // Reached only when the exec failed, as a successful one does not return.
        fail_in_child("exec");
    }
    close(executable);
    // The parent must let go of its write ends, or finish_veltrona would never see the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (key_pipe[0] >= 0) close(key_pipe[0]);
    return {child, out_pipe[0], err_pipe[0], options.timeout_ms};
}

// The source is left with -1 everywhere, so its destructor neither closes the descriptors nor
// kills the child that now belongs to the new object.
running_veltrona::running_veltrona(running_veltrona&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      out_fd(std::exchange(other.out_fd, -1)),
      err_fd(std::exchange(other.err_fd, -1)),
      timeout_ms(other.timeout_ms) {}

running_veltrona::~running_veltrona() {
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    // This guard is vital: kill with -1 would signal every process the test is allowed to signal.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The time limit counts from this call, not from the start of the program.
run_output finish_veltrona(running_veltrona& run) {
    run_output result;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::array<pollfd, 2> fds{pollfd{run.out_fd, POLLIN, 0}, pollfd{run.err_fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    // Both pipes are read in one loop. Reading one to its end first could hang, with the program
    // blocked on the other, full pipe.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int wait_ms = -1;
        // A limit of 0 or less means waiting without end. With a limit of 5000 and 1200 ms gone,
        // poll waits at most 3800. After the kill the loop goes on without a limit, to collect
        // what is still in the pipes.
        if (run.timeout_ms > 0 && !result.timed_out) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long elapsed =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (elapsed >= run.timeout_ms) {
                kill(run.pid, SIGKILL);
                result.timed_out = true;
            } else {
                wait_ms = static_cast<int>(run.timeout_ms - elapsed);
            }
        }
        if (poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hang-up without data also passes this test; the read then returns 0 and the pipe
            // is closed. poll ignores negative descriptors, so a finished pipe drops out.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    // Both were closed in the loop; the destructor must not close these numbers again, as they may
    // be in use elsewhere by then.
    run.out_fd = run.err_fd = -1;
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.pid = -1;  // collected
    // A child either exits or is killed by a signal, so only one of these two blocks fills in its
    // fields.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.core_dumped = WCOREDUMP(status);
    }
    return result;
}

run_output run_veltrona(const scratch_dir& dir, const run_options& options) {
    running_veltrona run = start_veltrona(dir, options);
    return finish_veltrona(run);
}

std::optional<std::uint64_t> file_position(pid_t pid, const std::string& file) {
    char wanted[PATH_MAX];
    // The links under /proc show resolved absolute paths, so the name is brought to the same form.
    // This needs the file to exist.
    if (!realpath(file.c_str(), wanted)) return std::nullopt;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fd_dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::uint64_t> position;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // readlink adds no terminating null, so the length it returns bounds the text. Pipes and
        // sockets have link texts that are no paths and do not match.
        if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != wanted) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        std::string key;
        std::uint64_t value = 0;
        // Reads pairs such as "pos: 4096" and stops at the first that does not fit this form.
        while (info >> key >> value) {
            if (key == "pos:") {
                position = value;
                break;
            }
        }
        if (position) break;
    }
    closedir(d);
    return position;
}

bool wait_until_reading(const running_veltrona& run, const std::string& file, std::uint64_t past,
                        int timeout_ms) {
    // Looks about once a millisecond. Only the pauses are counted, so the real wait can be longer
    // than timeout_ms. A file that is not open yet counts as not reached, and the position must be
    // greater than past, not equal.
    for (int waited_ms = 0; waited_ms < timeout_ms; ++waited_ms) {
        if (const auto position = file_position(run.pid, file); position && *position > past)
            return true;
        const timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void make_sample_log(const scratch_dir& dir, std::string_view name, std::uint64_t records,
                     std::uint64_t seed) {
    const std::string command = program_shell_line(MAKE_USERLOG_BINARY) + " " +
                                quoted(dir.file(name)) + " " + std::to_string(records) + " " +
                                std::to_string(seed);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_userlog failed");
}

void make_sparse_log(const scratch_dir& dir, std::uint64_t records) {
    const int fd = open(dir.file("USERLOG.BBS").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Extending an empty file with ftruncate leaves a hole that reads as zeros, so even a log of
    // very many records takes almost no disk space or time to make.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(records * record_size)) != 0)
        throw std::runtime_error("cannot make " + dir.file("USERLOG.BBS"));
    close(fd);
}

std::vector<int> signals_that_end_a_run() {
    std::vector<int> signals;
    // SIGRTMAX is known only at run time, so the larger of the two bounds makes sure that the
    // real-time signals are included.
    for (int signal = 1; signal <= std::max(NSIG - 1, SIGRTMAX); ++signal) {
        switch (signal) {
            case SIGKILL:  // cannot be caught
            case SIGCHLD:
            case SIGURG:
            case SIGWINCH:
            case SIGCONT:
            case SIGSTOP:
            case SIGTSTP:
            case SIGTTIN:
            case SIGTTOU:  // ignored, continuing or stopping by default
            // These two also end a process by default, but are left out of the list.
            case SIGPIPE:
            case SIGXFSZ:
                continue;
            default:
                break;
        }
        // The C library keeps a few for itself and refuses them to a program.
        struct sigaction current {};
        // With a null new action, sigaction changes nothing and only reports whether the number is
        // accepted.
        if (sigaction(signal, nullptr, &current) == 0) signals.push_back(signal);
    }
    return signals;
}

bool dumps_core_by_default(int signal) {
    // Other signals, such as SIGTERM, end a process without a core. SIGXFSZ is listed here
    // although signals_that_end_a_run leaves it out.
    constexpr std::array dumping = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                    SIGFPE,  SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
    return std::ranges::find(dumping, signal) != dumping.end();
}

std::optional<uid_t> unprivileged_user() {
    // Only root can switch to another user, so for anyone else there is no user to give.
    if (geteuid() != 0) return std::nullopt;
    if (const passwd* p = getpwnam("nobody")) return p->pw_uid;
    // setuid needs no account entry, so a fixed number serves where the name is unknown.
    return 65534;
}

}  // namespace veltrona::testing
