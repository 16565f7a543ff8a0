#pragma once
// Child processes: the one way Vexo starts another program. The program runs in its own process group, so
// that stopping it stops everything it started; no shell is involved unless the caller starts one. A program
// that must not reach the terminal Vexo was started from runs in a session of its own.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform::process {

// Where one of the child's standard streams goes.
enum class Stdio { Pipe, Null, Inherit };

// What to start.
struct Command {
  std::string program;                          // a path, or a bare name looked up on PATH (of `env` when given)
  std::vector<std::string> args;                // the arguments after the program name
  std::optional<std::filesystem::path> cwd;     // working directory; the caller's when absent
  std::optional<std::vector<std::string>> env;  // the child's whole environment ("NAME=value"); ours when absent
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Leads a new session (and so its own group) without a controlling terminal: neither it nor anything it starts
  // can open /dev/tty or push input into the terminal of the user's shell.
  bool new_session = false;
};

// How a program ended: by itself with an exit code, or by a signal. Neither is set in the rare case that
// someone else collected the program's status first.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
};

// Why an operation on a child did not complete. `text` is the display text.
struct Error {
  enum class Kind {
    Spawn,     // the program could not be started ("failed to start <program>: <reason>")
    Io,        // a pipe or wait failed ("<operation> failed: <reason>")
    TimedOut,  // "process timed out"
    Stopped,   // the stop token was triggered ("process wait cancelled")
  };
  Kind kind;
  std::string text;
  const std::string& message() const { return text; }
};

// Bounds for Process::read_until_exit.
struct CollectLimits {
  std::size_t max_bytes = 1 << 20;            // kept per stream; more is read and dropped so the child never stalls
  std::chrono::milliseconds timeout{60'000};  // the program must end within this
  std::chrono::milliseconds linger{250};      // after it ended, how long pipes that its own children hold are read
  std::chrono::milliseconds kill_grace{0};    // on time-out or stop: SIGTERM and this long before SIGKILL; 0: SIGKILL
  bool keep_newest = false;                   // keep the last max_bytes of a stream instead of the first
};

// What read_until_exit gathered.
struct Output {
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  ExitStatus status;
};

// A started program. Move-only; destroying a handle whose program has not been waited for kills the
// program's whole group and collects it, so no zombie and no orphaned group is left behind.
// Threads: stdin calls from one thread, each output stream read from one thread, wait/kill from any thread.
// A moved-from handle may only be destroyed or assigned to.
class Process {
 public:
  // Starts the command. Every pipe end the child must not inherit is close-on-exec, and the child gets
  // no descriptor beyond its three standard streams; signal dispositions and mask start at the defaults.
  static std::expected<Process, Error> spawn(const Command& command);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  int pid() const;

  // Writes all bytes to the child's stdin (a pipe); fails when the child closed it.
  std::expected<void, Error> write_stdin(std::string_view bytes, std::stop_token stop = {});
  // Closes our end of the stdin pipe so the child reads end-of-file. Idempotent.
  void close_stdin();

  // Blocks until some output is available and returns how many bytes were read; 0 at end of stream.
  std::expected<std::size_t, Error> read_stdout(std::span<char> buffer, std::stop_token stop = {});
  std::expected<std::size_t, Error> read_stderr(std::span<char> buffer, std::stop_token stop = {});

  // Closes stdin, then reads stdout and stderr (those that are pipes) together until the program has
  // ended and both reached end of stream, or `linger` after its end. On time-out or stop it kills the
  // group and fails. The program is not collected, so its group can still be signalled afterwards.
  std::expected<Output, Error> read_until_exit(const CollectLimits& limits, std::stop_token stop = {});

  // The exit status when the program has ended (and collects it), without blocking.
  std::optional<ExitStatus> try_wait();
  // Blocks until the program ends; without a timeout it waits as long as it takes (or until stop).
  std::expected<ExitStatus, Error> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                        std::stop_token stop = {});

  // Sends a signal to the whole group; does nothing once the program has been collected (its group id
  // could then belong to someone else).
  void signal_group(int signal);
  // Ends the whole group: SIGTERM, then SIGKILL when the program is still running after `grace` (0: SIGKILL
  // at once). Blocks until the program has ended and returns how it ended.
  ExitStatus kill(std::chrono::milliseconds grace = std::chrono::milliseconds{0});

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vexo::platform::process
