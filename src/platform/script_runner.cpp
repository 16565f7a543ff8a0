#include "platform/script_runner.hpp"

#include <chrono>

#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::platform {
namespace {

// Output kept per stream: generated scripts print little; this only bounds a runaway child.
constexpr std::size_t kRunnerMaxBytes = 64u << 20;

std::expected<ScriptOutcome, ScriptError> runner_start(const std::string& program, const ScriptCommand& command,
                                                       const std::optional<std::string>& stdin_data,
                                                       std::stop_token stop) {
  process::Command child;
  child.program = program;
  child.args = command.args;
  child.stdin_mode = stdin_data ? process::Stdio::Pipe : process::Stdio::Null;
  auto started = process::Process::spawn(child);
  if (!started) return std::unexpected(ScriptError{ScriptError::Kind::StartFailed, started.error().text});
  if (stdin_data) {
    (void)started->write_stdin(*stdin_data, stop);  // a child that does not read its input is no failure
    started->close_stdin();
  }
  process::CollectLimits limits;
  limits.max_bytes = kRunnerMaxBytes;
  limits.timeout = std::chrono::hours(24 * 365);  // no limit: the call lasts as long as the child runs
  auto collected = started->read_until_exit(limits, stop);
  if (!collected) return std::unexpected(ScriptError{ScriptError::Kind::StartFailed, collected.error().text});
  ScriptOutcome outcome;
  outcome.out = std::move(collected->out);
  outcome.err = std::move(collected->err);
  if (collected->status.code) {
    outcome.exit_code = *collected->status.code;
  } else {
    outcome.exit_code = 128 + collected->status.signal.value_or(0);
  }
  return outcome;
}

class LinuxScriptRunner final : public ScriptRunner {
 public:
  std::expected<ScriptOutcome, ScriptError> run(const ScriptRequest& request, std::stop_token stop) const override {
    if (const auto* in_process = std::get_if<InProcessForm>(&request.linux_form); in_process && *in_process) {
      return (*in_process)(stop);
    }
    if (const auto* form = std::get_if<ScriptCommand>(&request.linux_form)) {
      if (const auto program = exe_lookup::find(form->program)) {
        return runner_start(program->string(), *form, request.stdin_data, stop);
      }
    }
    // pwsh stands in for Windows PowerShell only; the Windows system programs have no stand-in.
    if (request.command.program == "powershell") {
      if (const auto pwsh = exe_lookup::find("pwsh")) {
        return runner_start(pwsh->string(), request.command, request.stdin_data, stop);
      }
    }
    return std::unexpected(
        ScriptError{ScriptError::Kind::NotAvailable, request.feature + " is not available on this system"});
  }
};

}  // namespace

std::shared_ptr<const ScriptRunner> system_script_runner() {
  static const auto runner = std::make_shared<const LinuxScriptRunner>();
  return runner;
}

}  // namespace vexo::platform
