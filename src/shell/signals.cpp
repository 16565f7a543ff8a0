#include "shell/signals.hpp"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace vexo::shell {

namespace {

sigset_t signals_termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

pthread_t signals_watcher;

// Runs only in a thread that never blocked the signals: one a library started before main (the JavaScript
// engine of the web view starts one). Without it such a thread would take the signal's default action and end
// the process uncleanly; the signal goes on to the watcher instead.
void signals_forward(int signal) { pthread_kill(signals_watcher, signal); }

}  // namespace

void block_termination_signals() {
  const sigset_t set = signals_termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_termination_signals(std::function<void(int signal)> on_signal) {
  std::thread watcher([on_signal = std::move(on_signal)] {
    const sigset_t set = signals_termination_set();
    while (true) {
      int received = 0;
      if (sigwait(&set, &received) != 0) return;
      on_signal(received);
    }
  });
  signals_watcher = watcher.native_handle();
  struct sigaction forward {};
  forward.sa_handler = signals_forward;
  forward.sa_mask = signals_termination_set();
  forward.sa_flags = SA_RESTART;
  sigaction(SIGINT, &forward, nullptr);
  sigaction(SIGTERM, &forward, nullptr);
  watcher.detach();
}

}  // namespace vexo::shell
