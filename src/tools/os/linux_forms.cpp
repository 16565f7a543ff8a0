/*
 * Attaches Linux forms to script requests and runs programs for the in-process ones. An offer
 * whose needs are not met leaves the request untouched, and a later offer replaces an earlier one.
 * run_program feeds the child its input first, then either waits for it or collects its output,
 * and folds every ending into a ScriptOutcome.
 */
#include "tools/os/linux_forms.hpp"

#include <chrono>

#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::tools::os {

bool x11_display() {
  const auto display = platform::env::var("DISPLAY");
  if (!display || display->empty()) return false;
  const auto wayland = platform::env::var("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as not set, here as for DISPLAY.
  return !wayland || wayland->empty();
}

bool programs_installed(std::initializer_list<std::string_view> programs) {
  for (const std::string_view program : programs) {
    if (!platform::exe_lookup::find(program)) return false;
  }
  return true;
}

void offer_x11_command(platform::ScriptRequest& request, std::vector<std::string> argv) {
  if (!x11_display()) return;
  offer_command(request, std::move(argv));
}

void offer_command(platform::ScriptRequest& request, std::vector<std::string> argv) {
  // An empty list has no program to name, and front() on it would be undefined.
  if (argv.empty()) return;
  platform::ScriptCommand command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  request.linux_form = std::move(command);
}

void offer_in_process(platform::ScriptRequest& request, bool needs_x11,
                      std::initializer_list<std::string_view> programs, platform::InProcessForm form) {
  if (needs_x11 && !x11_display()) return;
  if (!programs_installed(programs)) return;
  request.linux_form = std::move(form);
}

platform::ScriptOutcome run_program(const std::vector<std::string>& argv, const ProgramRun& options,
                                    std::stop_token stop) {
  platform::ScriptOutcome outcome;
  if (argv.empty()) return outcome;
  platform::process::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.stdin_mode = options.stdin_data ? platform::process::Stdio::Pipe : platform::process::Stdio::Null;
  if (options.discard_output) {
    command.stdout_mode = platform::process::Stdio::Null;
    command.stderr_mode = platform::process::Stdio::Null;
  }
  auto child = platform::process::Process::spawn(command);
  if (!child) return {127, "", child.error().text};
  if (options.stdin_data) {
    (void)child->write_stdin(*options.stdin_data, stop);  // a child that stops reading is judged by its exit
    // Closing the pipe gives the child its end of input; a program that reads to the end would
    // otherwise go on waiting.
    child->close_stdin();
  }
  if (options.discard_output) {
    auto status = child->wait(std::nullopt, stop);
    if (!status) return {127, "", status.error().text};
    // A child ended by a signal has no exit code and gets 128 plus the signal number, as shells
    // report it: signal 9 gives 137.
    outcome.exit_code = status->code.value_or(128 + status->signal.value_or(0));
    return outcome;
  }
  platform::process::CollectLimits limits;
  // 64u << 20 is 67,108,864 bytes, or 64 MiB.
  limits.max_bytes = 64u << 20;
  limits.timeout = std::chrono::hours(24 * 365);  // no limit, as for every script of the tool
  auto collected = child->read_until_exit(limits, stop);
  if (!collected) return {127, "", collected.error().text};
  outcome.out = std::move(collected->out);
  outcome.err = std::move(collected->err);
  outcome.exit_code = collected->status.code.value_or(128 + collected->status.signal.value_or(0));
  return outcome;
}

// The text goes to the output stream, not the error stream, unlike the reasons run_program gives
// for a failed start.
platform::ScriptOutcome failed_step(std::string text) { return {1, std::move(text), ""}; }

platform::ScriptOutcome done_step(std::string text) { return {0, std::move(text), ""}; }

}  // namespace vexo::tools::os
