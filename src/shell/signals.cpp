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

}  // namespace

void block_termination_signals() {
  const sigset_t set = signals_termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_termination_signals(std::function<void(int signal)> on_signal) {
  std::thread([on_signal = std::move(on_signal)] {
    const sigset_t set = signals_termination_set();
    while (true) {
      int received = 0;
      if (sigwait(&set, &received) != 0) return;
      on_signal(received);
    }
  }).detach();
}

}  // namespace vexo::shell
