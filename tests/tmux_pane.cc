/*
 * Starts tmux servers for tests and reads their screens by running shell commands and parsing what
 * they print. Every pane query goes through tmux(), which names the pane's own server by its
 * socket, so the constructor sets that name before its first call. Nothing read from the screen is
 * kept: two queries may see two different moments, and wait_until is there to poll for a state.
 * The process number printed at start becomes the session, which the destructor clears through
 * /proc once the server has been told to stop.
 */
#include "tmux_pane.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace veltrona::testing {

namespace {

// tmux itself needs a terminal type and a UTF-8 locale to take the glyphs as one cell
// each; the program under test sees the same locale, and the terminal type tmux gives
// its window.
constexpr std::string_view tmux_environment = "env TERM=xterm-256color LC_ALL=C.UTF-8 ";

// The exit status is dropped, so a command that fails shows only as empty or short output; callers
// then see 0, empty text or no rows. Only a failing popen throws.
std::string run_command(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed: " + command);
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The number a text starts with (after any blanks), or 0.
int number_of(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t\n");
    if (at == std::string::npos) return 0;
    int value = 0;
    std::from_chars(text.data() + at, text.data() + text.size(), value);
    return value;
}

// Applies one sequence's parameters to colours the caller keeps between sequences: "0;31;44"
// resets both, then leaves 31 and 44. Codes outside these cases, such as 1 for bold, change
// nothing.
void apply_sgr(const std::string& params, int& foreground, int& background) {
    std::vector<int> numbers;
    std::string part;
    // Runs one step past the end so that the last number is stored too. Empty parameters thus give
    // a single 0, which is a reset.
    for (std::size_t i = 0; i <= params.size(); ++i) {
        if (i == params.size() || params[i] == ';') {
            numbers.push_back(part.empty() ? 0 : number_of(part));
            part.clear();
        } else {
            part += params[i];
        }
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const int p = numbers[i];
        if (p == 0)
            foreground = background = 0;
        else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97))
            foreground = p;
        else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107))
            background = p;
        else if (p == 39)
            foreground = 0;
        else if (p == 49)
            background = 0;
        else if ((p == 38 || p == 48) && i + 2 < numbers.size() && numbers[i + 1] == 5) {
            (p == 38 ? foreground : background) = 1000 + numbers[i + 2];  // not one of ours
            // Steps over the 5 and the colour index; otherwise an index of 31 would be read as a
            // foreground code of its own.
            i += 2;
        }
    }
}

}  // namespace

bool tmux_available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// A quote inside the text closes the word, adds an escaped quote and opens the word again: it's
// becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Only the pauses are counted, so a slow condition stretches the wait beyond the timeout. With 60
// it asks at 0, 20 and 40, then once more at the end; with 0 it still asks once.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (condition()) return true;
        const timespec pause{0, 20'000'000L};
        nanosleep(&pause, nullptr);
    }
    return condition();
}

// The command is quoted twice: once as the argument of sh -c, then as part of the single word tmux
// receives. If tmux prints no number, session stays 0, which end_session ignores.
tmux_pane::tmux_pane(const std::string& command, int columns, int rows) {
    // The process number keeps test programs running at once apart; the counter does the same for
    // panes within one program.
    static std::atomic<int> count{0};
    socket = "veltrona-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    // The window's process is the leader of a session of its own (tmux starts it so);
    // its number is printed as the window is made, before the command can end.
    session = number_of(tmux("new-session -d -P -F '#{pane_pid}' -x " + std::to_string(columns) +
                             " -y " + std::to_string(rows) + " " +
                             shell_quoted("exec /bin/sh -c " + shell_quoted(command))));
}

tmux_pane::~tmux_pane() {
    try {
        tmux("kill-server");
    } catch (...) {  // a server that cannot be stopped ends with the test run
    }
    // Outside the try block, so it runs even when the stop command throws.
    end_session(session);
}

// The arguments reach a shell unchanged, so formats need their quotes: a bare # would start a
// shell comment.
std::string tmux_pane::tmux(const std::string& arguments) const {
    return run_command(std::string(tmux_environment) + "tmux -L " + socket + " -f /dev/null " +
                       arguments + " 2>/dev/null");
}

std::string tmux_pane::size() const {
    std::string s = tmux("display -p '#{window_width}x#{window_height}'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::vector<std::string> tmux_pane::rows() const {
    std::vector<std::string> lines = lines_of(tmux("capture-pane -p"));
    // For a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

std::vector<std::vector<shown_cell>> tmux_pane::cells() const {
    const std::string text = tmux("capture-pane -p -e -N");
    std::vector<std::vector<shown_cell>> rows(1);
    int foreground = 0, background = 0;  // tmux carries colours from one line to the next
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            rows.emplace_back();
            ++i;
        } else if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
                ++j;
            if (j < text.size() && text[j] == 'm')
                apply_sgr(text.substr(i + 2, j - i - 2), foreground, background);
            // Skips the final byte as well. Sequences that end in something other than m are
            // passed over without effect.
            i = j + 1;
        } else {
            // The first byte of a UTF-8 character tells its length: 0xE2 means three bytes, kept
            // together as one glyph.
            const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            rows.back().push_back({text.substr(i, length), foreground, background});
            i += length;
        }
    }
    // The newline after the last row has opened one more, empty row.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// tmux counts from 0. An empty answer leaves both at -1, so the result is {0, 0}, which is no real
// position.
std::pair<int, int> tmux_pane::cursor() const {
    const std::string s = tmux("display -p '#{cursor_y} #{cursor_x}'");
    int row = -1, column = -1;
    std::istringstream(s) >> row >> column;
    return {row + 1, column + 1};
}

// Unlike size(), this keeps the newline tmux prints after the title.
std::string tmux_pane::title() const { return tmux("display -p '#{pane_title}'"); }

std::string tmux_pane::settings() const {
    std::string tty = tmux("display -p '#{pane_tty}'");
    tty.erase(tty.find_last_not_of('\n') + 1);
    // stty acts on the terminal at its standard input, hence the redirection from the pane's
    // device.
    return run_command("stty -g < " + shell_quoted(tty));
}

std::size_t tmux_pane::queued_input() const {
    std::string tty = tmux("display -p '#{pane_tty}'");
    tty.erase(tty.find_last_not_of('\n') + 1);
    // O_NOCTTY keeps the pane's terminal from becoming this process's controlling terminal. A
    // failed open gives 0, the same as an empty queue.
    const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
    close(fd);
    return static_cast<std::size_t>(queued);
}

int tmux_pane::pid() const { return number_of(tmux("display -p '#{pane_pid}'")); }

void tmux_pane::send_keys(const std::string& keys) const { tmux("send-keys " + keys); }

void tmux_pane::type_line(const std::string& text) const {
    // With -l a text such as "Up" is typed as letters, which is why Enter needs a command of its
    // own.
    tmux("send-keys -l " + shell_quoted(text));
    tmux("send-keys Enter");
}

std::vector<int> processes_in_session(int session) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const int pid = number_of(entry->d_name);
        // Entries that are not processes, such as "self", parse as 0.
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (command) state ppid pgrp session ...": the command may hold any byte.
        const std::size_t end = stat.rfind(')');
        // A process that ended since the listing leaves an empty line and is skipped here.
        if (end == std::string::npos) continue;
        char state = 0;
        int parent = 0, group = 0, its_session = 0;
        std::istringstream(stat.substr(end + 1)) >> state >> parent >> group >> its_session;
        // A zombie has ended already; its parent collects it.
        if (its_session == session && state != 'Z') found.push_back(pid);
    }
    closedir(proc);
    return found;
}

void end_session(int session) {
    // Never this process's own session, whatever a pane reported.
    if (session <= 1 || session == getsid(0)) return;
    for (int waited = 0; waited < 5000; waited += 20) {
        // Listed afresh each round, since a process may have started another before the signal
        // reached it.
        const std::vector<int> left = processes_in_session(session);
        if (left.empty()) return;
        for (const int pid : left) kill(pid, SIGKILL);
        const timespec pause{0, 20'000'000L};
        nanosleep(&pause, nullptr);
    }
}

// Reads only the first number of the list the kernel keeps for the main thread; no child, or no
// such process, leaves 0.
int child_of(int pid) {
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::ifstream in(path);
    int child = 0;
    in >> child;
    return child;
}

}  // namespace veltrona::testing
