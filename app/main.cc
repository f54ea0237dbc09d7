// veltrona: reads USERLOG.BBS in the current directory and writes VELTRONA.TXT.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "app/help.h"
#include "app/version.h"
#include "console/terminal.h"
#include "console/transcript.h"
#include "sys/signals.h"
#include "sys/stream.h"

namespace {

// The help text, in GNU's form: usage, what it does in one line, the options, then what
// a caller needs. Every line fits in 80 columns.
constexpr std::string_view help_head =
    "Usage: veltrona [--help | --version]\n"
    "Writes VELTRONA.TXT, a report of the QELM 2.x user log USERLOG.BBS.\n"
    "\n"
    "Run it in the host's directory: it reads USERLOG.BBS there, never changing it,\n"
    "and writes the report VELTRONA.TXT beside it: the privilege levels, billing\n"
    "classes and authorization flags in use. An earlier report is replaced only by a\n"
    "complete new one.\n"
    "\n";

constexpr std::string_view help_middle =
    "\n"
    "Escape during the scan aborts the run; the earlier report is left as it was.\n"
    "On a terminal the screen is drawn in place and left as the run ended; otherwise\n"
    "the final screen is written as plain text.\n"
    "\n"
    "Exit status:\n"
    "  0  the report was written, or the scan was aborted with Escape\n"
    "  1  a file could not be read or written (the screen names it)\n"
    "  2  USERLOG.BBS is missing or not a whole number of 512-byte records,\n"
    "     or an argument was given\n";

std::string help_text() {
    namespace help = veltrona::help;
    return std::string(help_head) + std::string(help::switch_lines) + std::string(help_middle) +
           std::string(help::interruption) + "\n" + std::string(help::documentation);
}

std::string version_message() {
    return "veltrona " + std::string(veltrona::version_text) +
           "\n"
           "Copyright (C) 2026 The VELTRONA developers\n"
           "License MIT: <https://opensource.org/license/mit>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// For standard error, where a failure has nowhere left to be told.
void write_out(int stream, std::string_view text) { (void)veltrona::write_stream(stream, text); }

// Help or version on standard output; a failed write is reported like any other.
int print_text(std::string_view text) {
    if (const veltrona::status written = veltrona::write_stream(1, text); !written) {
        write_out(2, "veltrona: standard output: writing: " +
                         veltrona::cause_text(written.error()) + "\n");
        return veltrona::exit_failure;
    }
    return veltrona::exit_done;
}

// The argument as shown in the complaint: a control byte, or any byte of 128 and above
// (a C1 control in UTF-8 or Latin-1), becomes '?', so the complaint stays one line and
// sends nothing to the terminal.
std::string shown_argument(std::string_view argument) {
    std::string shown(argument);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte >= 127) c = '?';
    }
    return shown;
}

// What the command line asks for. As in GNU's tools, a help switch anywhere among the
// options wins, whatever else is given; "--" ends the options, and what follows it is an
// argument, which the program takes none of.
struct command_line {
    enum { run, help, version, refused } what = run;
    std::string_view argument{};  // the first argument refused
};

bool is_help_switch(std::string_view argument) {
    return argument == "--help" || argument == "-h" ||
           (!veltrona::help::own_switch.empty() && argument == veltrona::help::own_switch);
}

command_line read_command_line(const std::vector<std::string_view>& arguments) {
    const auto options_end = std::find(arguments.begin(), arguments.end(), "--");
    const std::vector<std::string_view> options(arguments.begin(), options_end);
    std::vector<std::string_view> left = options;  // what the program does not take
    if (options_end != arguments.end()) left.insert(left.end(), options_end + 1, arguments.end());
    if (std::any_of(options.begin(), options.end(), is_help_switch))
        return {.what = command_line::help};
    const bool version = !options.empty() && options[0] == "--version";
    if (version) left.erase(left.begin());
    if (left.empty()) return {.what = version ? command_line::version : command_line::run};
    return {.what = command_line::refused, .argument = left[0]};
}

// The run on the standard streams, its screen and its complaint written. The terminal
// gives the keyboard back its settings on every way out of here, an exception included.
veltrona::run_result run_on_console() {
    const bool on_terminal = veltrona::is_terminal(1);
    const auto io = std::make_unique<veltrona::console_io>();
    veltrona::open_keyboard(io->keys, 0);
    veltrona::open_terminal(io->view, io->keys, 0, 1);
    veltrona::run_result result = veltrona::run_veltrona(*io);

    // The terminal is restored before anything else is written and before any signal
    // ends the process.
    int error = veltrona::close_terminal(io->view, io->screen);
    // A break cut the final frame short; a terminal that went away under it ends the run
    // as its hangup would.
    if (error != 0 && result.signal == 0)
        result.signal =
            veltrona::break_requested() ? veltrona::pending_signal() : veltrona::hangup_signal();
    // A file, a pipe, or a terminal that cannot place its cursor: the screen as text, in
    // what the terminal reads; never into the user log's own file.
    if (!io->view.frames && !result.output_is_user_log) {
        const veltrona::status written =
            veltrona::write_stream(1, veltrona::plain_text_screen(io->screen, io->view.encoding));
        error = written ? 0 : written.error().number;
    }
    if (error != 0 && result.exit_code == 0 && result.signal == 0) {
        result.exit_code = veltrona::exit_failure;
        result.complaint = "standard output: writing: " + veltrona::system_text(error);
    }
    // On the terminal that shows the screen, the screen has already said it.
    if (!result.complaint.empty() && !result.error_is_user_log &&
        !(on_terminal && veltrona::same_terminal(1, 2)))
        write_out(2, "veltrona: " + result.complaint + "\n");
    // The screen does not show it.
    if (!result.warning.empty()) write_out(2, "veltrona: warning: " + result.warning + "\n");
    return result;
}

// Memory held back for the exception that says the rest ran out. Run short early
// enough, the C++ runtime has no memory of its own left for it, and the run would abort.
void* exception_reserve = nullptr;

[[noreturn]] void out_of_memory() {
    std::free(exception_reserve);
    exception_reserve = nullptr;
    throw std::bad_alloc();
}

// A run that cannot go on, its terminal already restored: one line, and nothing that
// needs memory. No temporary report is left: the writer makes nothing that can throw
// while one exists.
int end_by_exception(std::string_view reason) {
    write_out(2, "veltrona: ");
    write_out(2, reason);
    write_out(2, "\n");
    return veltrona::exit_failure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    const command_line line = read_command_line(arguments);
    if (line.what == command_line::help) return print_text(help_text());
    if (line.what == command_line::version) return print_text(version_message());
    if (line.what == command_line::refused) {
        write_out(2, "veltrona: unexpected argument '" + shown_argument(line.argument) +
                         "' (the program takes none; see veltrona --help)\n");
        return veltrona::exit_bad_input;
    }

    // First of all: no core file from here on, and no signal ends the run unhandled.
    veltrona::install_signal_handlers();
    if (const veltrona::status kept = veltrona::keep_standard_streams_open(); !kept) {
        write_out(2, "veltrona: " + veltrona::complaint_text(kept.error()) + "\n");
        return veltrona::exit_failure;
    }

    exception_reserve = std::malloc(std::size_t{16} * 1024);
    if (exception_reserve == nullptr) return end_by_exception("out of memory");
    std::set_new_handler(out_of_memory);
    try {
        const veltrona::run_result result = run_on_console();
        if (result.signal != 0) veltrona::end_by_signal(result.signal);
        return result.exit_code;
    } catch (const std::bad_alloc&) {
        return end_by_exception("out of memory");
    } catch (const std::exception& e) {
        return end_by_exception(e.what());
    }
}
