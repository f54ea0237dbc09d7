// veltrona: reads USERLOG.BBS in the current directory and writes VELTRONA.TXT.

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "console/signals.h"
#include "console/terminal.h"
#include "console/transcript.h"
#include "userlog/file_io.h"

namespace {

constexpr std::string_view usage_text =
    "Usage: veltrona\n"
    "Reads the user log USERLOG.BBS in the current directory and writes the report\n"
    "VELTRONA.TXT beside it: privilege levels in use, billing classes in use and the\n"
    "authorization flags in use. The user log is never changed.\n"
    "\n"
    "Escape during the scan aborts the run; the earlier report is left as it was.\n"
    "\n"
    "Exit status:\n"
    "  0  the report was written, or the scan was aborted with Escape\n"
    "  1  a file could not be read or written (the screen names it)\n"
    "  2  USERLOG.BBS is missing or not a whole number of 512-byte records,\n"
    "     or an argument was given\n"
    "A run ended by a signal (Ctrl+C, SIGTERM, SIGHUP) ends by that signal.\n"
    "\n"
    "On a terminal the screen is drawn in place and left as the run ended; otherwise the\n"
    "final screen is written as plain text.\n";

void write_out(int stream, std::string_view text) { (void)veltrona::write_stream(stream, text); }

std::string error_text(int error) { return veltrona::cause_text({error, {}, {}}); }

// Help or version on standard output; a failed write is reported like any other.
int print_text(std::string_view text) {
    if (const int error = veltrona::write_stream(1, text); error != 0) {
        write_out(2, "veltrona: standard output: " + error_text(error) + "\n");
        return veltrona::exit_failure;
    }
    return veltrona::exit_done;
}

// The argument as shown in the complaint: a control byte becomes '?', so the complaint
// stays one line and sends nothing to the terminal.
std::string shown_argument(std::string_view argument) {
    std::string shown(argument);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    return shown;
}

// The run on the standard streams, its screen and its complaint written. The terminal
// gives the keyboard back its settings on every way out of here, an exception included.
veltrona::run_result run_on_console() {
    const bool on_terminal = veltrona::is_terminal(1);
    const auto io = std::make_unique<veltrona::console_io>();
    veltrona::open_keyboard(io->keys, 0);
    veltrona::open_terminal(io->view, io->keys, 0, on_terminal ? 1 : -1);
    veltrona::run_result result = veltrona::run_veltrona(*io);

    // The terminal is restored before anything else is written and before any signal
    // ends the process.
    int error = veltrona::close_terminal(io->view, io->screen);
    // A break cut the final frame short; a terminal that went away under it ends the run
    // as its hangup would.
    if (error != 0 && result.signal == 0)
        result.signal =
            veltrona::break_requested() ? veltrona::pending_signal() : veltrona::hangup_signal();
    if (!on_terminal) error = veltrona::write_stream(1, veltrona::plain_text_screen(io->screen));
    if (error != 0 && result.exit_code == 0 && result.signal == 0) {
        result.exit_code = veltrona::exit_failure;
        result.complaint = "standard output: " + error_text(error);
    }
    // On the terminal that shows the screen, the screen has already said it.
    if (!result.complaint.empty() && !(on_terminal && veltrona::same_terminal(1, 2)))
        write_out(2, "veltrona: " + result.complaint + "\n");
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
    if (argc > 1) {
        const std::string_view argument = argv[1];
        const bool help = argument == "--help" || argument == "-h";
        const bool version = argument == "--version";
        if (argc == 2 && help) return print_text(usage_text);
        if (argc == 2 && version) return print_text("veltrona 0.1\n");
        const std::string_view unexpected = help || version ? argv[2] : argument;
        write_out(2, "veltrona: unexpected argument '" + shown_argument(unexpected) +
                         "' (the program takes none; see veltrona --help)\n");
        return veltrona::exit_bad_input;
    }

    veltrona::keep_standard_streams_open();
    veltrona::install_signal_handlers();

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
