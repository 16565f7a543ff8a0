#pragma once
// Orderly ending on SIGINT and SIGTERM: the signals are blocked in every thread and one watcher thread
// takes them, so the handling runs as ordinary code rather than inside a signal handler.
#include <functional>

namespace vexo::shell {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later. Call before any thread.
void block_termination_signals();

// Starts a detached thread that waits for SIGINT or SIGTERM and calls on_signal for each one. Threads that
// libraries started before the signals were blocked hand the signals on to it.
void watch_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace vexo::shell
