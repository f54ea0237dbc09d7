#include "sys/signals.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "sys/signals_posix.h"

namespace veltrona {

namespace {

volatile std::sig_atomic_t noted_signal = 0;
volatile std::sig_atomic_t stop_noted = 0;
volatile std::sig_atomic_t continue_noted = 0;
volatile std::sig_atomic_t resize_noted = 0;

// What a crash undoes, kept where its handler can read it without a call that is not
// safe there: each is set up first, then marked ready.
struct crash_undo {
    termios settings{};
    int terminal = -1;
    volatile std::sig_atomic_t terminal_ready = 0;
    char temporary[4096] = {};
    volatile std::sig_atomic_t temporary_ready = 0;
};
crash_undo undo;

// The signals a fault of our own raises. Sent by another process, each is no crash and
// ends the run as a termination signal does.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction before_crash_handler[NSIG] = {};

// Every signal the system can hold back, but the crash signals: a fault of our own while
// they were held would end the process at once, without its undoing.
sigset_t held_back;
sigset_t mask_before_hold;

// The last signal of the system's range, the real-time ones included.
int last_signal() { return std::max(NSIG - 1, SIGRTMAX); }

// Whether the signal's default action ends the process: all do but these few.
bool ends_by_default(int signal) {
    switch (signal) {
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:  // ignored
        case SIGCONT:   // continues
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:  // stops
            return false;
        default:
            return true;
    }
}

bool is_crash_signal(int signal) {
    return std::find(std::begin(crash_signals), std::end(crash_signals), signal) !=
           std::end(crash_signals);
}

extern "C" void note_signal(int signal) {
    if (noted_signal == 0) noted_signal = signal;
}

extern "C" void note_terminal_signal(int signal) {
    if (signal == SIGTSTP) stop_noted = 1;
    if (signal == SIGCONT) continue_noted = 1;
    if (signal == SIGWINCH) resize_noted = 1;
}

// The core file is the process's memory, user-log data and all. The limit keeps the
// kernel from writing one into the directory; a program it pipes cores to (as
// core_pattern "|..." names) gets one whatever the limit, unless the process is not
// dumpable. Both stay so for the rest of the run.
void forbid_core_files() {
    const rlimit none{0, 0};
    (void)setrlimit(RLIMIT_CORE, &none);  // a limit that cannot be lowered leaves no choice
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// A crash signal sent by another process, as `kill -SEGV` sends it: not a crash.
bool sent_by_another_process(const siginfo_t* info) {
    return info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
}

// Only calls that a signal handler may make: the terminal as it was and no temporary
// report, then the crash goes on as it would have without us (core files are off).
extern "C" void undo_and_crash(int signal, siginfo_t* info, void* /*context*/) {
    if (sent_by_another_process(info)) {
        // Noted like a termination signal, unless it was ignored when we started.
        if (before_crash_handler[signal].sa_handler != SIG_IGN) note_signal(signal);
        return;
    }
    if (undo.terminal_ready != 0) (void)tcsetattr(undo.terminal, TCSANOW, &undo.settings);
    if (undo.temporary_ready != 0) (void)unlink(undo.temporary);
    (void)sigaction(signal, &before_crash_handler[signal], nullptr);
    // Delivered once this handler returns: by the action that was there before ours.
    (void)raise(signal);
}

// Installs `handler` for `signal` unless the signal was ignored when we started. Both
// calls fail for a signal that cannot be caught (SIGKILL) and for those the C library
// keeps for itself: they are left as they are.
void note_unless_ignored(int signal, void (*handler)(int), int flags) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);
}

bool take(volatile std::sig_atomic_t& flag) {
    if (flag == 0) return false;
    flag = 0;
    return true;
}

// Takes the signal's default action now, unblocked.
void raise_with_default_action(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)raise(signal);
}

}  // namespace

void install_signal_handlers() {
    forbid_core_files();
    sigfillset(&held_back);
    for (int signal = 1; signal <= last_signal(); ++signal) {
        if (!ends_by_default(signal)) continue;
        if (is_crash_signal(signal)) {
            sigdelset(&held_back, signal);
            struct sigaction action {};
            action.sa_sigaction = undo_and_crash;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            (void)sigaction(signal, &action, &before_crash_handler[signal]);
        } else if (signal == SIGXFSZ || signal == SIGPIPE) {
            // A file-size limit is then an error, not a kill, and a closed pipe a failed
            // write.
            (void)std::signal(signal, SIG_IGN);
        } else {
            note_unless_ignored(signal, note_signal, 0);
        }
    }
}

bool break_requested() { return noted_signal != 0; }

int pending_signal() { return noted_signal; }

int hangup_signal() {
    struct sigaction current {};
    if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return 0;
    return SIGHUP;
}

void end_by_signal(int signal) {
    raise_with_default_action(signal);
    // A signal whose default is to be ignored cannot end us; exit as a shell would.
    _exit(128 + signal);
}

void hold_ending_signals() { (void)sigprocmask(SIG_BLOCK, &held_back, &mask_before_hold); }

void release_ending_signals() { (void)sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

void remove_on_crash(const char* name) {
    undo.temporary_ready = 0;
    if (name == nullptr) return;
    const std::size_t length = std::strlen(name);
    if (length >= sizeof undo.temporary) return;
    std::memcpy(undo.temporary, name, length + 1);
    undo.temporary_ready = 1;
}

void restore_on_crash(int stream, const termios* settings) {
    undo.terminal_ready = 0;
    if (settings == nullptr) return;
    undo.settings = *settings;
    undo.terminal = stream;
    undo.terminal_ready = 1;
}

void install_terminal_signal_handlers() {
    // These interrupt nothing that matters, so interrupted calls simply go on.
    note_unless_ignored(SIGTSTP, note_terminal_signal, SA_RESTART);
    note_unless_ignored(SIGCONT, note_terminal_signal, SA_RESTART);
    note_unless_ignored(SIGWINCH, note_terminal_signal, SA_RESTART);
}

bool take_stop_request() { return take(stop_noted); }

bool take_continue() { return take(continue_noted); }

bool take_resize() { return take(resize_noted); }

void stop_process() {
    // The default action of SIGTSTP stops us, and the shell reports the job as stopped
    // by the terminal; our handler comes back once we run again.
    raise_with_default_action(SIGTSTP);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = note_terminal_signal;
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace veltrona
