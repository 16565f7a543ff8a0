#pragma once
// The Linux forms of the os tool's generated scripts: Debian programs run with argv (never a shell), or
// small in-process steps that run several of them. A form is only offered when what it needs is there, so
// the runner can otherwise answer "<feature> is not available on this system".
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_runner.hpp"

namespace vexo::tools::os {

// True when X11 programs reach a real X display: DISPLAY is set and no Wayland session is named (under
// Wayland they would see only XWayland's windows).
bool x11_display();

// True when every program is found on PATH.
bool programs_installed(std::initializer_list<std::string_view> programs);

// Offers `argv` (program first) as the Linux form when an X11 display is there.
void offer_x11_command(platform::ScriptRequest& request, std::vector<std::string> argv);
// Offers `argv` as the Linux form (no display needed).
void offer_command(platform::ScriptRequest& request, std::vector<std::string> argv);
// Offers an in-process form when every program is installed and, with `needs_x11`, a display is there.
void offer_in_process(platform::ScriptRequest& request, bool needs_x11,
                      std::initializer_list<std::string_view> programs, platform::InProcessForm form);

// How run_program treats the child's streams.
struct ProgramRun {
  std::optional<std::string> stdin_data;  // written to the child's input, then closed; none: no input
  bool discard_output = false;            // output to /dev/null: for programs that leave a child holding it
};

// Runs `argv` (program first, looked up on PATH) to its end. A program that cannot be started ends as
// exit code 127 with the system's reason on the error stream.
platform::ScriptOutcome run_program(const std::vector<std::string>& argv, const ProgramRun& options,
                                    std::stop_token stop);

// A failed step whose message is the whole answer (exit code 1, the text on the output stream).
platform::ScriptOutcome failed_step(std::string text);
// A successful step that answers `text`.
platform::ScriptOutcome done_step(std::string text);

}  // namespace vexo::tools::os
