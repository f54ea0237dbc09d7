// The break key, the termination signals and the terminal's job-control signals. Their
// handlers only note the signal; normal code does the rest: a break ends the run at the
// next console write, the others are taken up at the next frame of the terminal.
#pragma once

namespace veltrona {

// Notes SIGINT, SIGTERM, SIGHUP and SIGQUIT, except those ignored at start (as under
// nohup), and ignores SIGXFSZ so that a file-size limit is an error, not a kill.
void install_signal_handlers();

// True once one of those signals has arrived.
bool break_requested();

// The signal that arrived, or 0.
int pending_signal();

// The signal by which a run ends when its terminal stops taking output, as when a remote
// session drops without a hangup reaching us: the hangup, or 0 where that is ignored
// (as under nohup) or the system has none.
int hangup_signal();

// Ends the process by `signal` with its default action.
[[noreturn]] void end_by_signal(int signal);

// Notes SIGTSTP (Ctrl+Z), SIGCONT and SIGWINCH, except those ignored at start; for a
// run that uses a terminal.
void install_terminal_signal_handlers();

// Each is true once for any number of its signals since it was last asked.
bool take_stop_request();
bool take_continue();
bool take_resize();

// Stops the process as Ctrl+Z would by default; returns once it is continued.
void stop_process();

}  // namespace veltrona
