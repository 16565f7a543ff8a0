// The shortcut resource: the commands on the search path, and running one of them.
#include <filesystem>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// The PowerShell form of list has the same 50 written into its script, so the two limits have to
// be changed together.
constexpr std::size_t kShortcutListed = 50;

// The first executables of the PATH entries in order, each directory's names sorted, one "name | path" line.
platform::ScriptOutcome shortcut_list_form(std::stop_token stop) {
  namespace fs = std::filesystem;
  // An unset PATH becomes one empty entry, which is skipped, so the listing is then empty but
  // still a done step.
  const std::string path = platform::env::raw("PATH").value_or("");
  std::string out;
  std::size_t listed = 0;
  std::size_t start = 0;
  // The bound is inclusive because start moves to one past each colon: for "/a:/b" (size 5) it
  // goes 0, 3, 6, and only 6 ends the loop.
  while (start <= path.size() && listed < kShortcutListed && !stop.stop_requested()) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty()) continue;
    std::vector<fs::path> names;
    std::error_code error;
    // The error_code forms keep a missing or unreadable directory from throwing; its walk ends and
    // the next PATH entry follows.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      if (platform::exe_lookup::is_executable_file(it->path())) names.push_back(it->path());
    }
    // Directory order is unspecified, so without the sort the names that fit under the limit could
    // differ between runs.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (listed == kShortcutListed) break;
      out += common::text::to_utf8_lossy(name.filename().string()) + " | " +
             common::text::to_utf8_lossy(name.string()) + "\n";
      ++listed;
    }
  }
  return done_step(std::move(out));
}

platform::ScriptOutcome shortcut_run_form(const std::string& name, std::stop_token stop) {
  // The lookup comes first so that a missing command is named in the answer. The name is a single
  // argv element, so "ls -l" would be looked up as one program name, not as a command with an
  // argument.
  if (!platform::exe_lookup::find(name)) return failed_step("Command not found: " + name);
  return run_program({name}, {}, stop);
}

}  // namespace

ToolResult shortcut(const DesktopCall& call) {
  if (call.action == "list") {
    auto request = powershell_request(
        "Get-Command -CommandType Application,Script | Select-Object -First 50 Name, Source | Format-Table -AutoSize");
    request.feature = "Shortcut list";
    request.linux_form = platform::InProcessForm(shortcut_list_form);
    return run_desktop(call, request);
  }
  if (call.action == "run") {
    const std::string name = text_param(call.input, "name");
    if (name.empty()) return ToolResult::error("'name' parameter required for shortcut run");
    // The call operator & makes PowerShell run the quoted name; without it the string would only
    // be printed.
    auto request = powershell_request("& '" + ps_single(name) + "'");
    request.feature = "Shortcut run";
    request.linux_form =
        platform::InProcessForm([name](std::stop_token stop) { return shortcut_run_form(name, stop); });
    return run_desktop(call, request);
  }
  return ToolResult::error("Unknown shortcut action '" + call.action + "'. Use: list, run");
}

}  // namespace vexo::tools::os::desktop_tool
