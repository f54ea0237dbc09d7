/*
 * Notes the first of the handled signals in one flag that the rest of the program polls, and can
 * later end the process by that signal.
 */
#include "app/signals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <signal.h>
#include <unistd.h>

namespace veltrona {

namespace {

volatile std::sig_atomic_t noted_signal = 0;

extern "C" void note_signal(int signal) {
    // The first signal wins: SIGTERM after SIGINT leaves SIGINT noted.
    if (noted_signal == 0) noted_signal = signal;
}

}  // namespace

void install_signal_handlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        // No SA_RESTART is set, so a blocked write returns EINTR and its caller can check for a
        // break.
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

bool break_requested() { return noted_signal != 0; }

int pending_signal() { return noted_signal; }

void end_by_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Default action and unblocking must come first, or the old handler would run or the signal
    // stay pending.
    raise(signal);
    // A signal whose default is to be ignored cannot end us; exit as a shell would.
    _exit(128 + signal);
}

}  // namespace veltrona
