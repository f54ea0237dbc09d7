#include "sys/signals.h"

#include <csignal>

#include <windows.h>

#include "sys/native_windows.h"

namespace veltrona {

namespace {

// Set from the thread the system starts for a console control event.
volatile LONG noted_signal = 0;
// Set while the report is replaced: a console that closes waits for it.
volatile LONG replacing = 0;
// The temporary report while it is written, for a crash to remove.
HANDLE volatile temporary_report = nullptr;

// Marks the temporary report for removal: it goes when the process's last handle on it
// closes, as the crash's end of the process closes them all. Its name cannot serve, since
// the handle shares no deleting.
void remove_temporary_report() {
    const HANDLE temporary = temporary_report;
    if (temporary == nullptr) return;
    FILE_DISPOSITION_INFO removed{TRUE};
    (void)SetFileInformationByHandle(temporary, FileDispositionInfo, &removed, sizeof removed);
}

// A crash ends the process with its exception code, as the system's default does, but
// without the crash report or dump, which could hold user-log data.
LONG WINAPI undo_and_crash(EXCEPTION_POINTERS* /*unused*/) {
    remove_temporary_report();
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort(), as std::terminate calls it, raises SIGABRT and bypasses the crash filter.
void undo_and_abort(int /*signal*/) { remove_temporary_report(); }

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
    (void)SetUnhandledExceptionFilter(undo_and_crash);  // returns the one before: none
    (void)std::signal(SIGABRT, undo_and_abort);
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

// The temporary report is held by a handle that shares no deleting, so a crash removes
// it by that handle (delete_on_crash), not by its name.
void remove_on_crash(const char* /*name*/) {}

void delete_on_crash(HANDLE temporary) { temporary_report = temporary; }

// No job control and no resize signal: the console is measured at each frame instead.
void install_terminal_signal_handlers() {}

bool take_stop_request() { return false; }

bool take_continue() { return false; }

bool take_resize() { return false; }

void stop_process() {}

}  // namespace veltrona
