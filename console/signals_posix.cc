#include "console/signals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <signal.h>
#include <unistd.h>

namespace veltrona {

namespace {

volatile std::sig_atomic_t noted_signal = 0;
volatile std::sig_atomic_t stop_noted = 0;
volatile std::sig_atomic_t continue_noted = 0;
volatile std::sig_atomic_t resize_noted = 0;

extern "C" void note_signal(int signal) {
    if (noted_signal == 0) noted_signal = signal;
}

extern "C" void note_terminal_signal(int signal) {
    if (signal == SIGTSTP) stop_noted = 1;
    if (signal == SIGCONT) continue_noted = 1;
    if (signal == SIGWINCH) resize_noted = 1;
}

// Installs `handler` for `signal` unless the signal was ignored when we started.
bool note_unless_ignored(int signal, void (*handler)(int), int flags) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) return false;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    return true;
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
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)raise(signal);
}

}  // namespace

void install_signal_handlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        note_unless_ignored(signal, note_signal, 0);
    (void)std::signal(SIGXFSZ, SIG_IGN);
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
    sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace veltrona
