#pragma once
// Runs the scripts and system programs that the system generates for Windows facilities (a PowerShell
// script, tasklist, cmdkey ...). A request carries the Windows form exactly as built, so it can be checked
// through a fake, and the Linux form of the same action. On Linux the runner tries the Linux form when its
// program is installed, then `pwsh` for a "powershell" request, and otherwise answers that the feature is
// not available on this system.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vexo::platform {

// A program (a bare name is looked up on PATH) and its arguments, each passed as one argument.
struct ScriptCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ScriptCommand&) const = default;
};

// How a run ended: the exit code and both output streams as bytes.
struct ScriptOutcome {
  int exit_code = 0;
  std::string out;
  std::string err;
  bool operator==(const ScriptOutcome&) const = default;
};

// A Linux form done inside this process (a directory walk, a system call) instead of by a program.
using InProcessForm = std::function<ScriptOutcome(std::stop_token)>;

struct ScriptRequest {
  ScriptCommand command;                  // the Windows form, e.g. "powershell" "-NoProfile" "-Command" script
  bool hide_console = false;              // start without a console window (Windows only)
  std::optional<std::string> stdin_data;  // written to the child's input, then closed
  std::variant<std::monostate, ScriptCommand, InProcessForm> linux_form;  // none, a program, or in-process
  std::string feature = "PowerShell";                                     // named in the not-available error
};

struct ScriptError {
  enum class Kind {
    NotAvailable,  // neither the Linux form nor pwsh can serve the request: "<feature> is not available on this system"
    StartFailed,   // the program could not be started or waited for: the system's error text
  };
  Kind kind;
  std::string text;
  bool operator==(const ScriptError&) const = default;
};

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  // Runs the request to its end (no time limit). A stop kills the child's process group and answers a
  // start failure.
  virtual std::expected<ScriptOutcome, ScriptError> run(const ScriptRequest& request, std::stop_token stop) const = 0;
};

// The runner of this platform.
std::shared_ptr<const ScriptRunner> system_script_runner();

}  // namespace vexo::platform
