// Whole runs on a real terminal (tmux): what the screen shows, where the cursor ends, the
// keyboard's mode and the terminal's settings on every path.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/glyphs.h"
#include "played_terminal.h"
#include "program_runner.h"
#include "tmux_pane.h"

namespace veltrona::testing {
namespace {

const std::string& title = title_row;
constexpr std::uint64_t long_scan_records = 20'000'000;

#define SKIP_WITHOUT_TMUX() \
    if (!tmux_available()) GTEST_SKIP() << "tmux not found"

// The shell line that runs veltrona in `dir` with `before_program` in front (settings
// and a gate, say), `redirection` behind and `environment` ("env NAME=VALUE ") for the
// program alone, keeping the terminal's settings before and after and the exit status
// in files of `work`.
std::string run_line(const scratch_dir& dir, const scratch_dir& work,
                     const std::string& before_program = "", const std::string& redirection = "",
                     const std::string& environment = "") {
    // The shell in front notes Ctrl+C instead of dying of it, restores nothing, and
    // keeps its own messages ("Hangup") off the screen; the program's standard error
    // stays the terminal.
    return "trap : INT; exec 3>&2 2>" + work.file("shell-messages") + "; cd " +
           shell_quoted(dir.path) + " && ulimit -c 0; " + before_program + "stty -g > " +
           work.file("before") + "; (exec " + environment + veltrona_line() + redirection +
           " 2>&3); echo $? > " + work.file("rc") + "; stty -g > " + work.file("after") +
           "; touch " + work.file("finished");
}

// A run line whose program starts only once the test opens the gate: the terminal reads
// without line editing or echo meanwhile, so that keys typed wait in its input queue,
// where the program's first read finds them.
std::string gated_run_line(const scratch_dir& dir, const scratch_dir& work) {
    if (mkfifo(work.file("gate").c_str(), 0600) != 0) return "false";
    return run_line(dir, work,
                    "stty -icanon -echo min 0 time 0; stty -g > " + work.file("gated") + "; : < " +
                        work.file("gate") + "; ");
}

// Types `keys` into the gated run's terminal, waits until they are in its input queue,
// then lets the program start.
bool type_ahead_and_start(const tmux_pane& pane, const scratch_dir& work, const std::string& keys,
                          std::size_t bytes) {
    if (!wait_until([&] { return work.exists("gated") && !work.read("gated").empty(); }))
        return false;
    pane.send_keys(keys);
    if (!wait_until([&] { return pane.queued_input() >= bytes; })) return false;
    const int gate = open(work.file("gate").c_str(), O_WRONLY);  // the shell waits to read
    if (gate < 0) return false;
    close(gate);
    return true;
}

// The shell line as a window's command that then leaves the screen alone.
std::string wrapped(const std::string& line) { return line + "; exec sleep 100000"; }

// An interactive shell with job control, as a sysop would have; at each prompt it notes
// the status of the command before in the file "status" of `work`.
std::string interactive_shell(const scratch_dir& work) {
    return "exec env PS1='$ ' HISTFILE=" + work.file("history") + " PROMPT_COMMAND='echo $? > " +
           work.file("status") + "' bash --norc --noprofile -i";
}

// Waits for the shell's next prompt and returns the status it noted.
std::string next_prompt_status(const scratch_dir& work) {
    if (!wait_until([&] { return work.exists("status") && !work.read("status").empty(); }))
        return "no prompt";
    std::string status = work.read("status");
    unlink(work.file("status").c_str());
    return status.substr(0, status.find('\n'));
}

bool finished(const scratch_dir& work) { return work.exists("finished"); }

int exit_status(const scratch_dir& work) { return std::stoi(work.read("rc")); }

std::vector<std::string> padded(std::vector<std::string> rows, std::size_t count) {
    rows.resize(count);
    return rows;
}

bool scanning(const tmux_pane& pane) {
    const auto rows = pane.rows();
    return rows.size() > 4 && rows[4].rfind("  Record: ", 0) == 0;
}

std::string record_row(const tmux_pane& pane) {
    const auto rows = pane.rows();
    return rows.size() > 4 ? rows[4] : "";
}

// Waits until the scan has visibly moved on twice: by then the keyboard has been read
// many times over.
bool scan_moves_on(const tmux_pane& pane) {
    std::string seen = record_row(pane);
    for (int frames = 0; frames < 2; ++frames) {
        if (!wait_until([&] { return record_row(pane) != seen; })) return false;
        seen = record_row(pane);
    }
    return true;
}

// A slow disk under one run: the held-calls library preloaded, with its FIFOs and its
// notes in `work`. The test lets each held call go by writing a byte.
struct slow_disk {
    const scratch_dir& work;
    int reads = -1;  // the test's ends of the FIFOs, open for reading and writing so
    int syncs = -1;  // that neither side waits to open them

    slow_disk(const scratch_dir& w, bool hold_reads, bool hold_syncs, int read_ms = 0)
        : work(w), slow_read_ms(read_ms) {
        if (hold_reads) reads = make_fifo("reads");
        if (hold_syncs) syncs = make_fifo("syncs");
    }
    ~slow_disk() {
        if (reads >= 0) close(reads);
        if (syncs >= 0) close(syncs);
    }
    slow_disk(const slow_disk&) = delete;
    slow_disk& operator=(const slow_disk&) = delete;

    // The words in front of the program that put the library under it.
    std::string environment() const {
        std::string words = "env LD_PRELOAD=" HELD_CALLS_LIBRARY
                            " ASAN_OPTIONS=verify_asan_link_order=0 VELTRONA_HELD_NOTES=" +
                            work.file("notes") + " ";
        if (reads >= 0) words += "VELTRONA_HOLD_READS=" + work.file("reads") + " ";
        if (syncs >= 0) words += "VELTRONA_HOLD_SYNCS=" + work.file("syncs") + " ";
        if (slow_read_ms > 0)
            words += "VELTRONA_SLOW_READS_MS=" + std::to_string(slow_read_ms) + " ";
        return words;
    }

    static void let_go(int fifo, int calls) {
        const std::string bytes(static_cast<std::size_t>(calls), 'x');
        EXPECT_EQ(write(fifo, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void let_reads_go(int calls = 1000) const { let_go(reads, calls); }
    void let_syncs_go(int calls = 1000) const { let_go(syncs, calls); }

    // True once the library noted `line` ("read 2": the second read of the user log has
    // begun, and waits if reads are held).
    bool noted(const std::string& line) const {
        const std::string notes = work.exists("notes") ? work.read("notes") : "";
        return ("\n" + notes).find("\n" + line + "\n") != std::string::npos;
    }

   private:
    int slow_read_ms;

    int make_fifo(const std::string& name) const {
        EXPECT_EQ(mkfifo(work.file(name).c_str(), 0600), 0);
        return open(work.file(name).c_str(), O_RDWR | O_CLOEXEC);
    }
};

// The record number on row 5 of the pane, or 0 while none is shown.
std::uint64_t shown_record(const tmux_pane& pane) {
    const std::string row = record_row(pane);
    const std::string label = "  Record: ";
    return row.rfind(label, 0) == 0 ? std::stoull(row.substr(label.size())) : 0;
}

bool shows(const tmux_pane& pane, const std::string& text) {
    return std::ranges::any_of(
        pane.rows(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

void expect_title_bar(const std::vector<shown_cell>& row) {
    ASSERT_EQ(row.size(), 80u);
    const std::string program = " VELTRONA " VELTRONA_VERSION " ";
    const std::string description = " QELM Userlog Reporting Utility ";
    const std::size_t end = program.size();
    for (std::size_t c = 0; c < 80; ++c) {
        const shown_cell& cell = row[c];
        if (c < end) {
            EXPECT_EQ(cell.glyph, std::string(1, program[c])) << c;
            EXPECT_EQ(cell.foreground, 97) << c;  // bright white
            EXPECT_EQ(cell.background, 41) << c;  // red
        } else {
            const char want = c < end + description.size() ? description[c - end] : ' ';
            EXPECT_EQ(cell.glyph, std::string(1, want)) << c;
            EXPECT_EQ(cell.foreground, 30) << c;  // black
            EXPECT_EQ(cell.background, 46) << c;  // cyan
        }
    }
}

// Every cell of the 80x25 screen drawn in its own colours, light grey on black below the
// title bar.
void expect_every_cell_coloured(const tmux_pane& pane) {
    const auto cells = pane.cells();
    ASSERT_GE(cells.size(), 25u);
    expect_title_bar(cells[0]);
    for (std::size_t r = 1; r < 25; ++r) {
        ASSERT_EQ(cells[r].size(), 80u) << "row " << r + 1;
        for (std::size_t c = 0; c < 80; ++c) {
            ASSERT_EQ(cells[r][c].foreground, 37) << r + 1 << "," << c + 1;
            ASSERT_EQ(cells[r][c].background, 40) << r + 1 << "," << c + 1;
        }
    }
}

struct path_case {
    std::string name;
    std::function<void(const scratch_dir&)> setup;
    bool escape_first;  // Escape typed before the program starts (on a pipe for the plain run)
    int exit_code;
    std::pair<int, int> cursor;
    std::size_t row_index;  // a row that tells the path, and its text
    std::string row_text;
};

TEST(Terminal, FinalScreenOfEveryPathIsTheModelInItsColours) {
    SKIP_WITHOUT_TMUX();
    const std::vector<path_case> cases = {
        {"missing",
         [](const scratch_dir&) {},
         false,
         2,
         {4, 1},
         2,
         "ERROR: USERLOG.BBS NOT FOUND."},
        {"bad length",
         [](const scratch_dir& d) { d.write("USERLOG.BBS", std::string(513, 'x')); },
         false,
         2,
         {7, 1},
         5,
         "This program only works with a QELM 2.x format USERLOG.BBS file."},
        {"empty",
         [](const scratch_dir& d) { d.write("USERLOG.BBS", ""); },
         false,
         0,
         {9, 1},
         7,
         "Done."},
        {"normal",
         [](const scratch_dir& d) { make_sample_log(d, "USERLOG.BBS", 2000); },
         false,
         0,
         {16, 1},
         14,
         "Done."},
        {"escape at the first poll",
         [](const scratch_dir& d) { make_sample_log(d, "USERLOG.BBS", 2000); },
         true,
         0,
         {7, 1},
         5,
         "Abort"},
        {"report cannot be written",
         [](const scratch_dir& d) {
             make_sample_log(d, "USERLOG.BBS", 50);
             mkdir(d.file("VELTRONA.TXT").c_str(), 0755);
         },
         false,
         1,
         {15, 1},
         13,
         "Error 21: Is a directory (VELTRONA.TXT)"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir, work;
        c.setup(dir);
        const run_output plain = run_veltrona(dir, {.keys = c.escape_first ? "\x1B" : ""});
        tmux_pane pane(wrapped(c.escape_first ? gated_run_line(dir, work) : run_line(dir, work)));
        ASSERT_EQ(pane.size(), "80x25");
        if (c.escape_first) {
            ASSERT_TRUE(type_ahead_and_start(pane, work, "Escape", 1));
        }
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        EXPECT_EQ(exit_status(work), c.exit_code);
        const auto rows = pane.rows();
        EXPECT_EQ(padded(rows, 25), padded(screen_rows(plain.out), 25));
        ASSERT_GT(rows.size(), c.row_index);
        EXPECT_EQ(rows[c.row_index], c.row_text);
        EXPECT_EQ(pane.cursor(), c.cursor);
        expect_every_cell_coloured(pane);
        EXPECT_EQ(work.read("after"), work.read("before"));
    }
}

TEST(Terminal, SmallerTerminalShowsWhatFitsAndRunsNormally) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sample_log(dir, "USERLOG.BBS", 2000);
    const run_output plain = run_veltrona(dir);
    tmux_pane pane(wrapped(run_line(dir, work)), 80, 24);
    ASSERT_EQ(pane.size(), "80x24");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
    EXPECT_EQ(padded(pane.rows(), 24), padded(screen_rows(plain.out), 24));
    EXPECT_EQ(pane.cursor(), (std::pair{16, 1}));
}

// The process that has `file` open, or 0.
int process_with_open(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const fs::directory_entry& fd :
             fs::directory_iterator(process.path() / "fd", ignored)) {
            if (fs::read_symlink(fd.path(), ignored) == file) return std::stoi(name);
        }
    }
    return 0;
}

// The screen goes to a file or a pipe, so the terminal is not the program's: its settings
// are never touched, however a program beside it in the pipeline sets them, and its keys
// come as the terminal delivers them: a line at a time, with an Escape counted when its
// line arrives. The pager saves the settings it finds and puts them back as it ends, as
// less does: had the run changed them underneath, they would stay changed.
TEST(Terminal, KeysFromATerminalThatIsNotTheScreensComeAsItsLinesAndItsSettingsStay) {
    SKIP_WITHOUT_TMUX();
    struct screen_case {
        std::string name;
        std::string redirection;  // after the program; "gate" and "screen" are files of work
        bool pager;
    };
    for (const screen_case& c : std::vector<screen_case>{
             {"file", " > SCREEN", false},
             {"pipe", " | cat > SCREEN", false},
             {"pager",
              " | { : < GATE; s=$(stty -g < /dev/tty); stty -icanon -echo min 1 < /dev/tty; "
              "cat > SCREEN; stty \"$s\" < /dev/tty; }",
              true}}) {
        SCOPED_TRACE(c.name);
        scratch_dir dir, work;
        make_sparse_log(dir, long_scan_records);
        ASSERT_EQ(mkfifo(work.file("gate").c_str(), 0600), 0);
        std::string redirection = c.redirection;
        redirection.replace(redirection.find("SCREEN"), 6, work.file("screen"));
        if (c.pager) redirection.replace(redirection.find("GATE"), 4, work.file("gate"));
        tmux_pane pane(wrapped(run_line(dir, work, "", redirection)));
        ASSERT_EQ(pane.size(), "80x25");
        int program = 0;
        ASSERT_TRUE(wait_until([&] {
            program = process_with_open(dir.file("USERLOG.BBS"));
            return program > 0 && file_position(program, dir.file("USERLOG.BBS")).value_or(0) > 0;
        }));
        // The scan is under way, long after the terminal was taken up.
        EXPECT_EQ(pane.settings(), work.read("before"));
        if (c.pager) {
            const int gate = open(work.file("gate").c_str(), O_WRONLY);
            ASSERT_GE(gate, 0);
            close(gate);
            ASSERT_TRUE(wait_until([&] { return pane.settings() != work.read("before"); }));
        }
        pane.send_keys("Escape Enter");
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        const auto rows = screen_rows(work.read("screen"));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), "Abort");
        EXPECT_EQ(rows[2], "Reading USERLOG.BBS: 20,000,000 users found.");
        EXPECT_EQ(work.read("after"), work.read("before"));
    }
}

TEST(Terminal, EscapeDuringALongScanAbortsAndKeepsTheEarlierReport) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    dir.write("VELTRONA.TXT", earlier_report);
    tmux_pane pane(wrapped(run_line(dir, work)));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
    pane.send_keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
    const auto rows = padded(pane.rows(), 25);
    EXPECT_EQ(rows[0], title);
    EXPECT_EQ(rows[2], "Reading USERLOG.BBS: 20,000,000 users found.");
    EXPECT_EQ(rows[3], "Preocessing...");
    EXPECT_EQ(rows[4].rfind("  Record: ", 0), 0u);
    EXPECT_EQ(rows[10], "  A4: ........");
    EXPECT_EQ(rows[11], "");
    EXPECT_EQ(rows[12], "Abort");
    for (std::size_t r = 13; r < 25; ++r) EXPECT_EQ(rows[r], "") << r + 1;
    EXPECT_EQ(pane.cursor(), (std::pair{14, 1}));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
    EXPECT_EQ(work.read("after"), work.read("before"));
}

TEST(Terminal, CursorFunctionAndAltKeysDuringAScanNeitherAbortNorShow) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    tmux_pane pane(wrapped(run_line(dir, work)));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
    pane.send_keys("Up Down Left Right Home End PPage NPage F1 F5 F12 M-x M-a");
    // Alt with Up, F1 and Delete as urxvt, pterm and PuTTY send them: ESC before the key.
    pane.send_keys("-H 1b 1b 5b 41 1b 1b 5b 31 31 7e 1b 1b 5b 33 7e 1b 1b 4f 50");
    ASSERT_TRUE(scan_moves_on(pane));
    EXPECT_FALSE(finished(work));
    pane.send_keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    const auto rows = padded(pane.rows(), 25);
    EXPECT_EQ(rows[11], "");  // where an echo of the keys would have gone
    EXPECT_EQ(rows[12], "Abort");
    for (std::size_t r = 13; r < 25; ++r) EXPECT_EQ(rows[r], "") << r + 1;
    EXPECT_EQ(work.read("after"), work.read("before"));
}

TEST(Terminal, CtrlCEndsByTheInterruptSoTheShellDropsTheRestOfTheLine) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    dir.write("VELTRONA.TXT", earlier_report);
    tmux_pane pane(interactive_shell(work));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_EQ(next_prompt_status(work), "0");
    // The shell drops the rest of a line whose command was interrupted, so what comes
    // after is typed at the next prompt.
    pane.type_line("cd " + shell_quoted(dir.path) + "; stty -g > " + work.file("before") + "; " +
                   veltrona_line() + "; touch " + work.file("reached"));
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
    pane.send_keys("C-c");
    EXPECT_EQ(next_prompt_status(work), std::to_string(128 + SIGINT));
    pane.type_line("stty -g > " + work.file("after") + "; touch " + work.file("finished"));
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(work.read("after"), work.read("before"));
    const auto rows = pane.rows();
    EXPECT_EQ(rows[0], title);
    EXPECT_FALSE(work.exists("reached"));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
}

// Every signal of the system's range that would end the run, SIGPWR and the real-time
// signals among them, and the crash signals sent with kill.
TEST(Terminal, BreakAndTerminationSignalsRestoreTheSettingsAndEndByTheSignal) {
    SKIP_WITHOUT_TMUX();
    for (const int signal : signals_that_end_a_run()) {
        SCOPED_TRACE(strsignal(signal));
        // qemu's user mode writes a line of its own on the terminal when the program
        // ends by a signal that dumps core, even with no core dump allowed, handles the
        // crash signals itself and keeps real-time signals of its own.
        if (emulated() && (dumps_core_by_default(signal) || signal >= SIGRTMIN)) continue;
#if VELTRONA_SANITIZED
        // The sanitizer's runtime reports these itself, and ends the run with a status.
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE) continue;
#endif
        scratch_dir dir, work;
        make_sparse_log(dir, long_scan_records);
        dir.write("VELTRONA.TXT", earlier_report);
        tmux_pane pane(wrapped(run_line(dir, work)));
        ASSERT_EQ(pane.size(), "80x25");
        ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
        if (signal == SIGINT) {
            pane.send_keys("C-c");
        } else {
            const int program = child_of(pane.pid());
            ASSERT_GT(program, 0);
            ASSERT_EQ(kill(program, signal), 0);
        }
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        EXPECT_EQ(exit_status(work), 128 + signal);
        EXPECT_EQ(work.read("after"), work.read("before"));
        // The screen stays as the run left it: the block is whole, as the last frame
        // before the signal drew it, and nothing is drawn below it.
        const auto rows = padded(pane.rows(), 25);
        EXPECT_EQ(rows[0], title);
        EXPECT_EQ(rows[2], "Reading USERLOG.BBS: 20,000,000 users found.");
        EXPECT_EQ(rows[4].rfind("  Record: ", 0), 0u);
        EXPECT_EQ(std::vector<std::string>(rows.begin() + 5, rows.end()),
                  padded({"  Name:", "  Priv:  0", "  A1: ........", "  A2: ........",
                          "  A3: ........", "  A4: ........"},
                         20));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
    }
}

// A crash signal sent mid-scan, or a crash of the program itself, gives the terminal
// back its settings before the run ends by it; a SIGPIPE, which cannot come from a
// terminal, is ignored and the run goes on.
TEST(Terminal, CrashSignalsRestoreTheSettingsAndSigpipeIsIgnored) {
    SKIP_WITHOUT_TMUX();
    if (emulated()) GTEST_SKIP() << "the emulator handles the program's crash signals itself";
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
#if VELTRONA_SANITIZED
        // The sanitizer's runtime reports these itself, and ends the run with a status.
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE) continue;
#endif
        scratch_dir dir, work;
        make_sparse_log(dir, long_scan_records);
        dir.write("VELTRONA.TXT", earlier_report);
        tmux_pane pane(wrapped(run_line(dir, work)));
        ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
        const int program = child_of(pane.pid());
        ASSERT_GT(program, 0);
        ASSERT_EQ(kill(program, signal), 0);
        const int ending = signal == SIGPIPE ? SIGTERM : signal;
        if (signal == SIGPIPE) {
            // The scan goes on: the record shown changes.
            const std::string record = padded(pane.rows(), 25)[4];
            ASSERT_TRUE(wait_until([&] { return padded(pane.rows(), 25)[4] != record; }));
            ASSERT_EQ(kill(program, SIGTERM), 0);
        }
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        EXPECT_EQ(exit_status(work), 128 + ending);
        EXPECT_EQ(work.read("after"), work.read("before"));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
    }
}

// The program's own crash, an abort() in the middle of the scan: the crash handler gives
// the terminal back its settings before the crash goes on.
TEST(Terminal, CrashOfTheProgramRestoresTheSettings) {
    SKIP_WITHOUT_TMUX();
    if (emulated()) GTEST_SKIP() << "the emulator handles the program's crash signals itself";
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    dir.write("VELTRONA.TXT", earlier_report);
    // A read of the user log or of the keyboard, with the keyboard in its own mode.
    const std::string crashing =
        "env LD_PRELOAD=" FAULT_INJECTION_LIBRARY
        " ASAN_OPTIONS=verify_asan_link_order=0 'VELTRONA_FAULT=read 50 abort' ";
    tmux_pane pane(wrapped(run_line(dir, work, "", "", crashing)));
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 128 + SIGABRT);
    EXPECT_EQ(work.read("after"), work.read("before"));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
}

// Output held with Ctrl+S: the frames wait for the terminal, yet a termination signal
// still ends the run, with the terminal's settings given back.
TEST(Terminal, TerminationWhileOutputIsHeldEndsTheRun) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    dir.write("VELTRONA.TXT", earlier_report);
    tmux_pane pane(wrapped(run_line(dir, work)));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
    pane.send_keys("C-s");
    const int program = child_of(pane.pid());
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGTERM), 0);
    const bool ended = wait_until([&] { return finished(work); });
    pane.send_keys("C-q");
    ASSERT_TRUE(ended);
    EXPECT_EQ(exit_status(work), 128 + SIGTERM);
    EXPECT_EQ(work.read("after"), work.read("before"));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
}

// The terminal goes away mid-scan: a pty whose master is closed, not the program's
// controlling terminal, or a killed tmux session, whose hangup goes to the shell in front
// (which survives it here). Either way the program learns it only from its writes, and
// the run ends as on SIGHUP, the earlier report kept, and at once: no scan to the end
// with writes that keep failing.
TEST(Terminal, TerminalThatGoesAwayEndsTheRunAsAHangup) {
    {
        SCOPED_TRACE("pty master closed");
        scratch_dir dir;
        make_sparse_log(dir, long_scan_records);
        dir.write("VELTRONA.TXT", earlier_report);
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        running_veltrona running = start_veltrona(dir, {.keys_from_null = true,
                                                        .timeout_ms = 60000,
                                                        .stdout_file = ptsname(master),
                                                        .environment = {"TERM=xterm"}});
        std::string shown;  // the frames, until one shows the scan under way
        while (shown.find("Record:") == std::string::npos) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_NE(shown.find("Record:"), std::string::npos);
        close(master);
        const run_output run = finish_veltrona(running);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, SIGHUP);
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
    }
    if (!tmux_available()) GTEST_SKIP() << "tmux not found: the killed session is not tried";
    {
        SCOPED_TRACE("tmux session killed");
        scratch_dir dir, work;
        make_sparse_log(dir, long_scan_records);
        dir.write("VELTRONA.TXT", earlier_report);
        // The shell outlives the hangup to note the program's status.
        tmux_pane pane(wrapped(run_line(dir, work, "trap : HUP; ")));
        ASSERT_EQ(pane.size(), "80x25");
        ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
        pane.tmux("kill-session");
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        EXPECT_EQ(exit_status(work), 128 + SIGHUP);
        EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
    }
}

// An allocation that fails halfway through a run on the terminal: the keyboard's mode
// is given back, one line says why, and the exit status is 1.
TEST(Terminal, OutOfMemoryRestoresTheTerminalAndSaysSoInOneLine) {
    SKIP_WITHOUT_TMUX();
#if VELTRONA_SANITIZED
    GTEST_SKIP() << "allocations cannot fail on purpose under a sanitizer's allocator";
#endif
    scratch_dir dir, count_work, work;
    make_sample_log(dir, "USERLOG.BBS", 2000);
    const std::string counting = "env LD_PRELOAD=" FAULT_INJECTION_LIBRARY
                                 " VELTRONA_FAULT_COUNTS=" +
                                 count_work.file("counts") + " ";
    {
        tmux_pane pane(wrapped(run_line(dir, count_work, "", "", counting)));
        ASSERT_TRUE(wait_until([&] { return finished(count_work); }));
        ASSERT_EQ(exit_status(count_work), 0);
    }
    const std::string counts = count_work.read("counts");
    const std::size_t at = counts.find("malloc ");
    ASSERT_NE(at, std::string::npos) << counts;
    const long allocations = std::stol(counts.substr(at + 7));

    dir.write("VELTRONA.TXT", earlier_report);
    const std::string failing =
        "env LD_PRELOAD=" FAULT_INJECTION_LIBRARY " 'VELTRONA_FAULT=malloc " +
        std::to_string(allocations / 2) + " " + std::to_string(ENOMEM) + "' ";
    tmux_pane pane(wrapped(run_line(dir, work, "", "", failing)));
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 1);
    EXPECT_EQ(work.read("after"), work.read("before"));
    const auto rows = pane.rows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "veltrona: out of memory"), 1)
        << ::testing::PrintToString(rows);
    const std::string report = dir.read("VELTRONA.TXT");
    EXPECT_TRUE(report == earlier_report || report.starts_with(" Generated by")) << report;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
}

TEST(Terminal, CtrlZGivesBackTheSettingsAndResumingRedrawsAndTakesKeysAgain) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    // A job-control shell that restores nothing itself and writes over the screen while
    // the program is stopped; "go" lets it continue the program.
    const std::string line = "set -m; cd " + shell_quoted(dir.path) + "; stty -g > " +
                             work.file("before") + "; " + veltrona_line() + "; stty -g > " +
                             work.file("stopped") + "; echo SHELL WAS HERE; while [ ! -e " +
                             work.file("go") + " ]; do sleep 0.02; done; fg; echo $? > " +
                             work.file("rc") + "; stty -g > " + work.file("after") + "; touch " +
                             work.file("finished");
    tmux_pane pane("exec bash -c " + shell_quoted(line + "; exec sleep 100000"));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
    const auto shows = [&](const std::string& text) {
        return std::ranges::any_of(pane.rows(), [&](const std::string& row) {
            return row.find(text) != std::string::npos;
        });
    };
    pane.send_keys("C-z");
    ASSERT_TRUE(wait_until([&] { return shows("SHELL WAS HERE"); }));
    EXPECT_EQ(work.read("stopped"), work.read("before"));

    work.write("go", "");
    // Only a full redraw clears the shell's line away; the scan goes on.
    ASSERT_TRUE(wait_until([&] { return !shows("SHELL WAS HERE") && scanning(pane); }));
    ASSERT_TRUE(scan_moves_on(pane));
    // Escape is read at once only in the keyboard's mode, so the mode is back.
    pane.send_keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
    EXPECT_EQ(padded(pane.rows(), 25)[12], "Abort");
    EXPECT_EQ(work.read("after"), work.read("before"));
}

TEST(Terminal, BackgroundRunLeavesTheTerminalAloneAndRunsToTheEnd) {
    SKIP_WITHOUT_TMUX();
    // With tostop a background job that writes to the terminal is stopped; the run
    // must not stop, so it draws nothing then. Without it only the final screen is drawn.
    for (const bool tostop : {true, false}) {
        SCOPED_TRACE(tostop ? "tostop" : "-tostop");
        scratch_dir dir, work;
        make_sample_log(dir, "USERLOG.BBS", 20000);
        const run_output plain = run_veltrona(dir);
        const std::string report = dir.read("VELTRONA.TXT");
        dir.write("VELTRONA.TXT", earlier_report);
        tmux_pane pane(interactive_shell(work));
        ASSERT_EQ(pane.size(), "80x25");
        ASSERT_EQ(next_prompt_status(work), "0");
        pane.type_line("cd " + shell_quoted(dir.path) + "; stty " + (tostop ? "" : "-") +
                       "tostop; stty -g > " + work.file("before") + "; " + veltrona_line() +
                       " & wait $!; echo $? > " + work.file("rc") + "; stty -g > " +
                       work.file("after") + "; touch " + work.file("finished"));
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        EXPECT_EQ(exit_status(work), 0);
        EXPECT_EQ(work.read("after"), work.read("before"));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), report);
        const auto rows = padded(pane.rows(), 25);
        if (tostop) {
            EXPECT_NE(rows[0], title);
        } else {
            const auto expected = screen_rows(plain.out);
            EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 15), expected);
        }
    }
}

TEST(Terminal, ResizingRedrawsInFull) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    tmux_pane pane(wrapped(run_line(dir, work)));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));

    // Narrowed, tmux would wrap the lines onto the next rows; the redraw clips them
    // instead. Shortened, it shows the rows that end at the cursor's, below the record
    // block: rows 3 to 12.
    pane.tmux("resize-window -x 40 -y 10");
    ASSERT_TRUE(wait_until([&] {
        const auto rows = padded(pane.rows(), 10);
        return rows[0] ==
                   std::string("Reading USERLOG.BBS: 20,000,000 users found.").substr(0, 40) &&
               rows[1] == "Preocessing..." && rows[2].rfind("  Record:", 0) == 0 &&
               rows[8] == "  A4: ........" && rows[9].empty();
    }));
    pane.tmux("resize-window -x 100 -y 30");
    ASSERT_TRUE(
        wait_until([&] { return pane.size() == "100x30" && padded(pane.rows(), 30)[0] == title; }));
    ASSERT_TRUE(scan_moves_on(pane));
    pane.send_keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    const auto rows = padded(pane.rows(), 30);
    EXPECT_EQ(rows[2], "Reading USERLOG.BBS: 20,000,000 users found.");
    EXPECT_EQ(rows[3], "Preocessing...");
    EXPECT_EQ(rows[10], "  A4: ........");
    EXPECT_EQ(rows[12], "Abort");
    for (std::size_t r = 13; r < 30; ++r) EXPECT_EQ(rows[r], "") << r + 1;
    const auto cells = pane.cells();
    for (std::size_t r = 0; r < 25; ++r) EXPECT_EQ(cells.at(r).size(), 80u) << "row " << r + 1;
    EXPECT_EQ(pane.cursor(), (std::pair{14, 1}));
}

TEST(Terminal, NameFullOfEscapeSequencesReachesTheTerminalOnlyAsGlyphs) {
    SKIP_WITHOUT_TMUX();
    const std::string hostile =
        "\x1B[2J\x1B]2;owned\x07\x1B[31;1m\r\n\b\t\x9B"
        "5m\x1B"
        "c\x0E\x7F\x1B[?1049h\x1B[8;5t\xC2\x9B\xFF";
    ASSERT_LE(hostile.size(), 50u);
    scratch_dir dir, work;
    dir.write("USERLOG.BBS", as_bytes({make_record({.name = "Plain Name", .level = 10}),
                                       make_record({.name = hostile, .level = 255})}));
    const run_output plain = run_veltrona(dir);
    tmux_pane pane(wrapped(run_line(dir, work)));
    ASSERT_EQ(pane.size(), "80x25");
    const std::string title_before = pane.title();
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);

    std::string name_row = "  Name: ";
    for (char byte : hostile) name_row += cp437_glyph(static_cast<unsigned char>(byte));
    const auto rows = padded(pane.rows(), 25);
    EXPECT_EQ(rows[5], name_row);
    EXPECT_EQ(rows, padded(screen_rows(plain.out), 25));
    EXPECT_EQ(pane.title(), title_before);
    EXPECT_EQ(pane.size(), "80x25");
    EXPECT_EQ(pane.cursor(), (std::pair{16, 1}));
    expect_every_cell_coloured(pane);
}

// A slow disk: every stage is on the screen while it waits, not after.
TEST(SlowDisk, TitleBarAndCountLineAreShownBeforeTheFirstRecordIsRead) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sample_log(dir, "USERLOG.BBS", 2000);
    const slow_disk disk(work, true, false);
    tmux_pane pane(wrapped(run_line(dir, work, "", "", disk.environment())));
    ASSERT_EQ(pane.size(), "80x25");
    // The first read is held, so no record has been read while these lines are shown.
    ASSERT_TRUE(wait_until([&] { return disk.noted("read 1"); }));
    ASSERT_TRUE(wait_until([&] {
        const auto rows = padded(pane.rows(), 4);
        return rows[2] == "Reading USERLOG.BBS: 2,000 users found." && rows[3] == "Preocessing...";
    }));
    EXPECT_EQ(pane.rows()[0], title);
    EXPECT_FALSE(finished(work));
    disk.let_reads_go();
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
}

TEST(SlowDisk, TheRecordBlockMovesOnWhileTheScanRuns) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    constexpr std::uint64_t blocks = 10;
    make_sample_log(dir, "USERLOG.BBS", blocks * 512);
    // Each read of a block waits until the test lets it go, then takes longer than a
    // frame: the block read last must be on the screen before the next read begins.
    const slow_disk disk(work, true, false, 40);
    tmux_pane pane(wrapped(run_line(dir, work, "", "", disk.environment())));
    ASSERT_EQ(pane.size(), "80x25");
    for (std::uint64_t block = 1; block <= blocks; ++block) {
        disk.let_reads_go(1);
        ASSERT_TRUE(wait_until([&] { return shown_record(pane) == block * 512; }))
            << "block " << block << ", shown " << shown_record(pane);
    }
    disk.let_reads_go();
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
}

TEST(SlowDisk, WritingLineIsShownWhileTheReportIsSynced) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sample_log(dir, "USERLOG.BBS", 100);
    const slow_disk disk(work, false, true);
    tmux_pane pane(wrapped(run_line(dir, work, "", "", disk.environment())));
    ASSERT_EQ(pane.size(), "80x25");
    // The line is drawn before the report is written, so the sync is waited for first;
    // while it is held, the line must be on the terminal.
    ASSERT_TRUE(wait_until([&] { return disk.noted("sync 1"); }));
    ASSERT_TRUE(wait_until([&] { return padded(pane.rows(), 13)[12] == "Writing: VELTRONA.TXT"; }));
    EXPECT_FALSE(finished(work));
    disk.let_syncs_go();
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
    EXPECT_EQ(padded(pane.rows(), 15)[14], "Done.");
}

TEST(SlowDisk, CtrlZStopsTheScanBeforeTheNextBlockIsRead) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sample_log(dir, "USERLOG.BBS", std::uint64_t{4} * 512);
    const slow_disk disk(work, true, false);
    // A job-control shell, as for Ctrl+Z on a fast disk; "go" lets it continue the run.
    const std::string line =
        "set -m; cd " + shell_quoted(dir.path) + "; stty -g > " + work.file("before") + "; " +
        disk.environment() + veltrona_line() + "; stty -g > " + work.file("stopped") +
        "; while [ ! -e " + work.file("go") + " ]; do sleep 0.02; done; fg; echo $? > " +
        work.file("rc") + "; stty -g > " + work.file("after") + "; touch " + work.file("finished");
    tmux_pane pane("exec bash -c " + shell_quoted(line + "; exec sleep 100000"));
    ASSERT_EQ(pane.size(), "80x25");
    disk.let_reads_go(1);
    ASSERT_TRUE(wait_until([&] { return disk.noted("read 2"); }));
    // Ctrl+Z while the second block is on its way.
    pane.send_keys("C-z");
    disk.let_reads_go(1);
    ASSERT_TRUE(wait_until([&] { return work.exists("stopped"); }));
    EXPECT_FALSE(disk.noted("read 3"));
    EXPECT_EQ(work.read("stopped"), work.read("before"));  // the keyboard given back
    disk.let_reads_go();
    work.write("go", "");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
    EXPECT_EQ(work.read("after"), work.read("before"));
}

TEST(SlowDisk, TheFinalFrameClearsWhatAnotherJobWrote) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sample_log(dir, "USERLOG.BBS", 2000);
    const run_output plain = run_veltrona(dir);
    const slow_disk disk(work, true, false);
    tmux_pane pane(wrapped(run_line(dir, work, "", "", disk.environment())));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return shows(pane, "Preocessing..."); }));
    {
        const std::string tty_name = pane.tmux("display-message -p '#{pane_tty}'");
        std::ofstream tty(tty_name.substr(0, tty_name.find('\n')));
        tty << "\x1B[20;5HSTRAY TEXT" << std::flush;
    }
    ASSERT_TRUE(wait_until([&] { return shows(pane, "STRAY TEXT"); }));
    disk.let_reads_go();
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(exit_status(work), 0);
    EXPECT_EQ(padded(pane.rows(), 25), padded(screen_rows(plain.out), 25));
}

// Every frame, as the terminal takes it, pairs the record number with that record's
// name: the records are named after their numbers.
TEST(SlowDisk, EveryFrameShowsTheNameOfTheRecordItNumbers) {
    scratch_dir dir, work;
    std::vector<user_record> records;
    for (int n = 1; n <= 8 * 512; ++n) records.push_back(make_record({.name = std::to_string(n)}));
    dir.write("USERLOG.BBS", as_bytes(records));
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::vector<std::string> environment = {"LD_PRELOAD=" HELD_CALLS_LIBRARY,
                                            "ASAN_OPTIONS=verify_asan_link_order=0",
                                            "VELTRONA_SLOW_READS_MS=30"};
    // A terminal that draws frames, in UTF-8.
    environment.insert(environment.end(), {"TERM=xterm", "LC_ALL=C.UTF-8"});
    running_veltrona running = start_veltrona(dir, {.keys_from_null = true,
                                                    .timeout_ms = 60000,
                                                    .stdout_file = ptsname(master),
                                                    .environment = environment});
    played_terminal screen(25, 80);
    std::string pending;
    int frames_with_a_record = 0;
    for (;;) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // the program has closed the terminal
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find("\x1B[?25h")) != std::string::npos;) {
            screen.play(pending.substr(0, end + 6));
            pending.erase(0, end + 6);
            const std::string number_row = screen.row_text(5);
            if (number_row.empty()) continue;
            ++frames_with_a_record;
            ASSERT_EQ(number_row.rfind("  Record: ", 0), 0u) << number_row;
            EXPECT_EQ(screen.row_text(6), "  Name: " + number_row.substr(10)) << number_row;
        }
    }
    close(master);
    const run_output run = finish_veltrona(running);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
    EXPECT_GT(frames_with_a_record, 2);  // some of them on the way
}

// A run on a pseudo-terminal that nobody types on, with `environment`: every byte it
// writes there, until it closes the terminal.
std::string bytes_on_a_pty(const scratch_dir& dir, const std::vector<std::string>& environment) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    running_veltrona running = start_veltrona(dir, {.keys_from_null = true,
                                                    .timeout_ms = 60000,
                                                    .stdout_file = ptsname(master),
                                                    .environment = environment});
    std::string shown;
    for (;;) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // the program has closed the terminal
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    const run_output run = finish_veltrona(running);
    EXPECT_EQ(run.exit_code, 0);
    return shown;
}

// A caller's name in code page 437 must never reach an 8-bit terminal as a C1 control
// (0x9B starts a command there, 0x90 a string, 0x85 a new line): each glyph is the
// locale's own character, or a stand-in, and a UTF-8 terminal gets UTF-8 as before.
TEST(Terminal, NamesReachTheTerminalInItsLocalesEncodingAndNeverAsAControl) {
    scratch_dir dir, locales;
    const std::string last_name =
        "B\x8ERBEL \x8FSTR\x99M \xBE"
        "c\xBE"
        "6n \x9B\x90\x85\x84\x9F\xC4\xB3\xDB\x01\x7F";
    std::string every_high;
    for (int code = 0x80; code < 0xB2; ++code) every_high += static_cast<char>(code);
    dir.write("USERLOG.BBS", as_bytes({make_record({.name = every_high, .level = 1}),
                                       make_record({.name = "SYSOP \xBE"
                                                            "c",
                                                    .level = 2}),
                                       make_record({.name = last_name, .level = 3})}));
    struct locale_case {
        std::vector<std::string> environment;
        terminal_encoding encoding;
    };
    std::vector<locale_case> cases = {
        {{"TERM=xterm", "LC_ALL=C.UTF-8"}, terminal_encoding::utf8},
        {{"TERM=xterm", "LANG=C.UTF-8"}, terminal_encoding::utf8},
        {{"TERM=xterm", "LC_ALL=C"}, terminal_encoding::ascii},
        {{"TERM=xterm"}, terminal_encoding::ascii},
        {{"TERM=xterm", "LC_ALL=POSIX", "LANG=C.UTF-8"}, terminal_encoding::ascii},
        // A locale that is not installed leaves the program knowing nothing of it.
        {{"TERM=xterm", "LC_ALL=xx_XX.UTF-8"}, terminal_encoding::ascii},
    };
    // An 8-bit locale of our own, where the system can make one.
    if (std::system(
            ("localedef -i POSIX -f ISO-8859-1 " + locales.file("latin1") + " >/dev/null 2>&1")
                .c_str()) >= 0 &&
        locales.exists("latin1/LC_CTYPE")) {
        cases.push_back({{"TERM=xterm", "LOCPATH=" + locales.path, "LC_ALL=latin1"},
                         terminal_encoding::latin1});
    }
    for (const locale_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.environment));
        const std::string shown = bytes_on_a_pty(dir, c.environment);
        played_terminal screen(25, 80);
        screen.eight_bit = c.encoding != terminal_encoding::utf8;
        screen.play(shown);
        EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
        std::string name_row = "  Name: ";
        for (const char byte : last_name)
            name_row += terminal_glyph(static_cast<unsigned char>(byte), c.encoding);
        EXPECT_EQ(screen.row_text(6), name_row);
        EXPECT_EQ(screen.row_text(15), "Done.");
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto byte = static_cast<unsigned char>(shown[i]);
            if (c.encoding == terminal_encoding::ascii) {
                ASSERT_LT(byte, 0x80) << i;
            }
            if (screen.eight_bit) {
                ASSERT_FALSE(byte >= 0x80 && byte < 0xA0) << i;
            }
            // U+0080-U+009F, the C1 controls written in UTF-8.
            if (!screen.eight_bit && byte == 0xC2 && i + 1 < shown.size()) {
                ASSERT_GE(static_cast<unsigned char>(shown[i + 1]), 0xA0) << i;
            }
        }
    }
}

// The terminal stops taking output (a stalled reader, a held session) while a frame
// waits to be written. One termination signal ends the run: the write it cuts short
// does not go on, and the final frame never waits, even when the terminal takes a
// little of it first.
TEST(Terminal, OneTerminationEndsARunWhoseTerminalHasStalled) {
    scratch_dir dir;
    make_sparse_log(dir, long_scan_records);
    dir.write("VELTRONA.TXT", earlier_report);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    running_veltrona running = start_veltrona(dir, {.keys_from_null = true,
                                                    .timeout_ms = 30000,
                                                    .stdout_file = ptsname(master),
                                                    .environment = {"TERM=xterm"}});
    std::string shown;
    while (shown.find("Record:") == std::string::npos) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    // Nothing reads the terminal now. Each resize asks for a full frame, which soon
    // fills what the terminal holds; then a frame waits in its write.
    int unread = -1;
    int same_for = 0;
    for (int tries = 0; tries < 3000 && same_for < 25; ++tries) {
        (void)kill(running.pid, SIGWINCH);
        const timespec pause{0, 10'000'000L};
        nanosleep(&pause, nullptr);
        int now = 0;
        if (ioctl(master, FIONREAD, &now) != 0) break;
        same_for = now == unread ? same_for + 1 : 0;
        unread = now;
    }
    if (shown.find("Record:") == std::string::npos || same_for < 25) {
        (void)kill(running.pid, SIGKILL);  // nothing is left running
        (void)finish_veltrona(running);
        close(master);
        FAIL() << "the scan was not shown, or the terminal never filled";
    }
    ASSERT_EQ(kill(running.pid, SIGTERM), 0);
    // The terminal takes a little more, as a reader that wakes for a moment would.
    const timespec moment{0, 20'000'000L};
    nanosleep(&moment, nullptr);
    char buffer[1024];
    EXPECT_GT(read(master, buffer, sizeof buffer), 0);
    const run_output run = finish_veltrona(running);
    close(master);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"USERLOG.BBS", "VELTRONA.TXT"}));
}

// A terminal of fewer rows than the screen uses shows the rows that end at the cursor's:
// the last lines stay on it, and the shell's prompt comes on a clean line below them.
TEST(Terminal, ShortTerminalShowsTheEndOfTheScreenAndThePromptBelowIt) {
    SKIP_WITHOUT_TMUX();
    struct short_case {
        int columns, rows;
        bool abort;
        std::string last_line;
    };
    for (const short_case& c :
         {short_case{80, 15, false, "Done."}, short_case{80, 14, false, "Done."},
          short_case{40, 12, false, "Done."}, short_case{40, 12, true, "Abort"}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                     (c.abort ? " aborted" : ""));
        scratch_dir dir, work;
        if (c.abort)
            make_sparse_log(dir, long_scan_records);
        else
            make_sample_log(dir, "USERLOG.BBS", 2000);
        tmux_pane pane(interactive_shell(work), c.columns, c.rows);
        ASSERT_EQ(pane.size(), std::to_string(c.columns) + "x" + std::to_string(c.rows));
        ASSERT_EQ(next_prompt_status(work), "0");
        pane.type_line("cd " + shell_quoted(dir.path) + "; " + veltrona_line());
        if (c.abort) {
            ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
            pane.send_keys("Escape");
        }
        ASSERT_EQ(next_prompt_status(work), "0");
        ASSERT_TRUE(
            wait_until([&] { return pane.rows().size() >= static_cast<std::size_t>(c.rows); }));
        const auto rows = padded(pane.rows(), static_cast<std::size_t>(c.rows));
        const auto last = static_cast<std::size_t>(c.rows) - 1;
        EXPECT_EQ(rows[last], "$") << ::testing::PrintToString(rows);
        EXPECT_EQ(rows[last - 1], c.last_line) << ::testing::PrintToString(rows);
        EXPECT_EQ(pane.cursor(), (std::pair{c.rows, 3}));
    }
}

// A full redraw writes every cell rather than clearing the screen, which terminals such
// as VTE and tmux keep in their scrollback.
TEST(Terminal, RedrawsLeaveNothingInTheScrollback) {
    SKIP_WITHOUT_TMUX();
    scratch_dir dir, work;
    make_sparse_log(dir, long_scan_records);
    tmux_pane pane(wrapped(run_line(dir, work)));
    ASSERT_EQ(pane.size(), "80x25");
    ASSERT_TRUE(wait_until([&] { return scanning(pane); }));
    // Resizing asks for a full redraw. Each size is let reach the terminal before the
    // next: tmux drops a resize of its window that follows another too closely.
    const auto terminal_size = [&] {
        std::string tty = pane.tmux("display -p '#{pane_tty}'");
        tty.erase(tty.find_last_not_of('\n') + 1);
        FILE* out = popen(("stty size < " + shell_quoted(tty)).c_str(), "r");
        char line[64] = {};
        const bool read = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
        if (out != nullptr) pclose(out);
        return read ? std::string(line) : std::string();
    };
    pane.tmux("resize-window -x 100 -y 30");
    ASSERT_TRUE(wait_until([&] { return terminal_size() == "30 100\n"; }));
    ASSERT_TRUE(wait_until([&] { return pane.rows().size() == 30; }));
    pane.tmux("resize-window -x 80 -y 25");
    ASSERT_TRUE(wait_until([&] { return terminal_size() == "25 80\n"; }));
    ASSERT_TRUE(scan_moves_on(pane));
    pane.send_keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(work); }));
    EXPECT_EQ(pane.tmux("display -p '#{history_size}'"), "0\n");
    EXPECT_EQ(padded(pane.rows(), 25)[12], "Abort");
    expect_every_cell_coloured(pane);
}

// A terminal that cannot place its cursor, or names no type, is shown the plain text as a
// file would be; its keys are still read, at once.
TEST(Terminal, DumbOrUnnamedTerminalGetsThePlainTextAndItsKeysStillCount) {
    SKIP_WITHOUT_TMUX();
    for (const std::string environment : {"env TERM=dumb ", "env -u TERM "}) {
        SCOPED_TRACE(environment);
        {
            scratch_dir dir, work;
            make_sample_log(dir, "USERLOG.BBS", 2000);
            const run_output plain = run_veltrona(dir);
            tmux_pane pane(wrapped(run_line(dir, work, "", "", environment)));
            ASSERT_TRUE(wait_until([&] { return finished(work); }));
            EXPECT_EQ(exit_status(work), 0);
            EXPECT_EQ(padded(pane.rows(), 25), padded(screen_rows(plain.out), 25));
            EXPECT_EQ(work.read("after"), work.read("before"));
        }
        scratch_dir dir, work;
        make_sparse_log(dir, long_scan_records);
        tmux_pane pane(wrapped(run_line(dir, work, "", "", environment)));
        ASSERT_TRUE(
            wait_until([&] { return work.exists("before") && !work.read("before").empty(); }));
        // The keyboard's mode shows in the terminal's settings; then Escape is read at once.
        ASSERT_TRUE(wait_until([&] { return pane.settings() != work.read("before"); }));
        EXPECT_EQ(pane.rows(), std::vector<std::string>(pane.rows().size(), ""));  // no frames
        pane.send_keys("Escape");
        ASSERT_TRUE(wait_until([&] { return finished(work); }));
        EXPECT_EQ(exit_status(work), 0);
        const auto rows = pane.rows();
        ASSERT_GE(rows.size(), 13u);
        EXPECT_EQ(rows[0], title);
        EXPECT_EQ(rows[12], "Abort");
        EXPECT_EQ(work.read("after"), work.read("before"));
    }
}

}  // namespace
}  // namespace veltrona::testing
