// The break key and the termination signals. Their handlers only note the signal; the
// run ends at the next console write and the driver does the rest.
#pragma once

namespace veltrona {

// Notes SIGINT, SIGTERM, SIGHUP and SIGQUIT, except those ignored at start (as under
// nohup), and ignores SIGXFSZ so that a file-size limit is an error, not a kill.
void install_signal_handlers();

// True once one of those signals has arrived.
bool break_requested();

// The signal that arrived, or 0.
int pending_signal();

// Ends the process by `signal` with its default action.
[[noreturn]] void end_by_signal(int signal);

}  // namespace veltrona
