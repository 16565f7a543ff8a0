#pragma once
// Background shell sessions: a command the model gives runs in the platform shell as a child with its own
// process group and piped standard streams; its output is kept while it runs, text can be written to its
// input, and it is stopped on request. Each session has an id "bg-" + eight lower-case hex digits. A session
// that ends by itself moves to the finished table with its exit code; a killed one is gone at once.
//
// Limits: the combined output keeps its newest 4 MiB, each not-yet-taken raw stream its newest 4 MiB, and the
// finished table its 64 most recently finished sessions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vexo::tools {

class ProcessSession {
 public:
  static constexpr std::size_t kOutputCap = 4u << 20;     // combined output kept, newest bytes
  static constexpr std::size_t kRawStreamCap = 4u << 20;  // each raw stream awaiting take_output, newest bytes

  struct Buffers;
  struct Control;
  ProcessSession(std::string id, std::string command, std::uint32_t pid, std::shared_ptr<Buffers> buffers,
                 std::shared_ptr<Control> control, std::optional<std::int32_t> exit_code, bool exited);
  ~ProcessSession();
  ProcessSession(const ProcessSession&) = delete;
  ProcessSession& operator=(const ProcessSession&) = delete;

  const std::string& id() const { return id_; }
  const std::string& command() const { return command_; }
  std::uint32_t pid() const { return pid_; }
  // The exit status of a finished session (128 + signal number when a signal ended it); absent while
  // running or when waiting for the child failed.
  std::optional<std::int32_t> exit_code() const { return exit_code_; }
  bool exited() const { return exited_; }

  // Everything printed on both streams so far, in arrival order, as UTF-8 text (a character split across
  // reads is completed by the next read; bytes that are not UTF-8 are only in the raw streams).
  std::string read_output() const;
  // The raw standard-output and standard-error bytes not taken before; both are left empty.
  std::pair<std::string, std::string> take_output() const;

 private:
  friend class ProcessManager;
  std::string id_;
  std::string command_;
  std::uint32_t pid_;
  std::shared_ptr<Buffers> buffers_;
  std::shared_ptr<Control> control_;  // input and kill; only in a running record
  std::optional<std::int32_t> exit_code_;
  bool exited_;
};

// A handle to the session tables; copies share them. When the last copy goes, every running session is
// killed and its threads are joined.
class ProcessManager {
 public:
  static constexpr std::size_t kFinishedCap = 64;

  ProcessManager();

  // Starts the command in the shell ("/bin/sh -c <command>") with the sanitised environment, in cwd when
  // given. Returns the session id, or "failed to spawn: <reason>".
  std::expected<std::string, std::string> spawn(const std::string& command, const std::optional<std::string>& cwd);
  // A running session, else a finished one, else nothing.
  std::shared_ptr<ProcessSession> get(const std::string& id) const;
  std::vector<std::shared_ptr<ProcessSession>> list_running() const;
  std::vector<std::shared_ptr<ProcessSession>> list_finished() const;
  // Queues the bytes, unchanged, for the child's standard input; waits while 32 writes are queued (or until
  // stop). Errors: "session not found: <id>", "session stdin closed", "write error: channel closed".
  std::expected<void, std::string> write(const std::string& id, std::string data, std::stop_token stop = {});
  // Removes a running session and kills its whole process group. Error: "session not found: <id>".
  std::expected<void, std::string> kill(const std::string& id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexo::tools
