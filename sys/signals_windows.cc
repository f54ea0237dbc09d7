#include "sys/signals.h"

#include <csignal>

#include <windows.h>

namespace veltrona {

namespace {

// Set from the thread the system starts for a console control event.
volatile LONG noted_signal = 0;
// Set while the report is replaced: a console that closes waits for it.
volatile LONG replacing = 0;

BOOL WINAPI note_control_event(DWORD event) {
    if (event == CTRL_C_EVENT) {
        InterlockedCompareExchange(&noted_signal, SIGINT, 0);
        return TRUE;
    }
    if (event == CTRL_BREAK_EVENT) {
        InterlockedCompareExchange(&noted_signal, SIGBREAK, 0);
        return TRUE;
    }
    // Closing the console, logging off, shutting down: the system's own way, which ends
    // the process, but not in the middle of the report's replacement. The system waits
    // about five seconds for a handler before it ends the process all the same.
    for (int waited = 0; waited < 40 && InterlockedCompareExchange(&replacing, 0, 0) != 0; ++waited)
        Sleep(100);
    return FALSE;
}

}  // namespace

void install_signal_handlers() {
    // A program started with Ctrl+C ignored is not sent it, as under nohup.
    SetConsoleCtrlHandler(note_control_event, TRUE);
}

bool break_requested() { return noted_signal != 0; }

int pending_signal() { return static_cast<int>(noted_signal); }

// A console that takes no more output is simply not drawn on any more.
int hangup_signal() { return 0; }

void end_by_signal(int /*signal*/) {
    // Ctrl+C and Ctrl+Break end a console program with this status by the system's own
    // default, which is what a caller tests for.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void hold_ending_signals() { InterlockedExchange(&replacing, 1); }

void release_ending_signals() { InterlockedExchange(&replacing, 0); }

// A crash ends the process where it stands; Windows keeps no core file.
void remove_on_crash(const char* /*name*/) {}

// No job control and no resize signal: check_terminal measures the console instead.
void install_terminal_signal_handlers() {}

bool take_stop_request() { return false; }

bool take_continue() { return false; }

bool take_resize() { return false; }

void stop_process() {}

}  // namespace veltrona
