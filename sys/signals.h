// The break key, the signals that end a run, the crash signals and the terminal's
// job-control signals. Their handlers only note the signal; normal code does the rest: a
// break ends the run at the next console write, the others are taken up at the next
// frame of the terminal. A crash undoes what it can with the calls a handler may make.
#pragma once

namespace veltrona {

// Forbids core files for the rest of the run: one would hold user-log data. Then notes
// every signal of the system's range whose default action would end the program, except
// those ignored at start (as under nohup): on POSIX the break key, the termination
// signals, the real-time signals and the rest. Ignores SIGXFSZ, so that a file-size
// limit is an error, not a kill, and SIGPIPE, so that a closed pipe is a failed write. A
// crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS raised by a fault of
// the program) restores the terminal and removes the temporary report before the crash
// goes on; one of those sent by another process is noted like the others.
void install_signal_handlers();

// True once one of the noted signals has arrived.
bool break_requested();

// The signal that arrived, or 0.
int pending_signal();

// The signal by which a run ends when its terminal stops taking output, as when a remote
// session drops without a hangup reaching us: the hangup, or 0 where that is ignored
// (as under nohup) or the system has none.
int hangup_signal();

// Ends the process by `signal` with its default action, without a core file: one would
// hold user-log data.
[[noreturn]] void end_by_signal(int signal);

// Holds back every signal that can be held until released, for a step that must finish
// once begun: the report's replacement. A crash signal sent meanwhile by another process
// is only noted. On Windows, a console closed meanwhile waits for the release a few
// seconds at most.
void hold_ending_signals();
void release_ending_signals();

// The file a crash removes: the temporary report while it exists (null: none). On
// Windows, whose crashes are unhandled exceptions and abort(), the file is removed by its
// handle instead (delete_on_crash), since the handle shares no deleting.
void remove_on_crash(const char* name);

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
