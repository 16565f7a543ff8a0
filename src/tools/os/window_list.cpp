/*
 * Reads window and desktop lists from wmctrl's text output and looks windows up in them.
 * list_windows runs the program and parses its lines; titled_windows formats that listing, with
 * process names looked up in /proc, and find_window searches it by title. A failed run travels as
 * a ScriptOutcome beside the data, so callers test the failure before using the windows.
 * parse_wmctrl_desktops only parses and leaves running the command to its caller.
 */
#include "tools/os/window_list.hpp"

#include <charconv>
#include <filesystem>

#include "common/regex.hpp"
#include "common/text.hpp"
#include "tools/os/linux_forms.hpp"

namespace vexo::tools::os {
namespace {

// Splits off the next field separated by runs of spaces; the rest starts at the byte after one space.
std::string_view window_field(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = rest.find(' ');
  const std::string_view field = rest.substr(0, end);
  // Removes a single space, so what remains after the last field read keeps its own leading
  // spaces; the next call skips any run of them.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

std::optional<std::int64_t> window_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "12a" and an empty field are refused. A minus sign is
  // accepted, which matters because wmctrl gives -1 as the desktop of a window shown on all of
  // them.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename Visit>
void window_lines(std::string_view output, Visit visit) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

}  // namespace

std::vector<WindowEntry> parse_wmctrl_windows(std::string_view output) {
  std::vector<WindowEntry> windows;
  window_lines(output, [&](std::string_view rest) {
    // Each call advances rest, so the fields must be read in column order. "0x01e00003  0 4242
    // host Title with spaces" yields the id, 0, 4242 and host, and leaves "Title with spaces" as
    // the title.
    const std::string_view id = window_field(rest);
    const std::string_view desktop = window_field(rest);
    const std::string_view pid = window_field(rest);
    const std::string_view host = window_field(rest);
    // An empty host means the line ended early. An empty title is allowed here; the functions that
    // need one skip it themselves.
    if (!id.starts_with("0x") || !window_number(desktop) || host.empty()) return;
    const auto pid_value = window_number(pid);
    if (!pid_value) return;
    // A negative pid is stored as 0, the value for a window that names no process.
    windows.push_back({std::string(id), *pid_value < 0 ? 0 : *pid_value, std::string(rest)});
  });
  return windows;
}

std::vector<DesktopEntry> parse_wmctrl_desktops(std::string_view output) {
  std::vector<DesktopEntry> desktops;
  window_lines(output, [&](std::string_view rest) {
    // Must run before the mark is read, since both take their field from the same remainder. "1  *
    // DG: ..." gives index 1 and current.
    const auto index = window_number(window_field(rest));
    const std::string_view mark = window_field(rest);
    if (!index || (mark != "*" && mark != "-")) return;
    desktops.push_back({*index, mark == "*"});
  });
  return desktops;
}

std::string process_name(std::int64_t pid) {
  if (pid <= 0) return {};
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // The link cannot be read when the process has ended or belongs to another user without the
  // needed rights, so an empty name is an ordinary result.
  if (error) return {};
  std::string name = exe.filename().string();
  // A program replaced on disk while running reads as "name (deleted)".
  if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
  return common::text::to_utf8_lossy(name);
}

bool same_process_name(std::string_view a, std::string_view b) {
  return common::text::to_lower(a) == common::text::to_lower(b);
}

WindowListing list_windows(std::stop_token stop) {
  auto run = run_program({"wmctrl", "-lp"}, {}, stop);
  // The run is moved whole into the failure, keeping its exit code and error text for the caller.
  // On success the failure is empty, even when no line could be parsed.
  if (run.exit_code != 0) return {{}, std::move(run)};
  return {parse_wmctrl_windows(common::text::to_utf8_lossy(run.out)), std::nullopt};
}

platform::ScriptOutcome titled_windows(bool with_pid, std::stop_token stop) {
  auto listing = list_windows(stop);
  if (listing.failure) return std::move(*listing.failure);
  std::string out;
  for (const auto& window : listing.windows) {
    if (window.title.empty()) continue;
    // A window without a readable process keeps its line with an empty name: title "Clock" and pid
    // 0 give " | Clock", or " | Clock | 0" with the pid.
    out += process_name(window.pid) + " | " + window.title;
    if (with_pid) out += " | " + std::to_string(window.pid);
    out += "\n";
  }
  return done_step(std::move(out));
}

WindowMatch find_window(std::string_view pattern, std::stop_token stop) {
  common::Regex::Options options;
  options.caseless = true;
  // Compiled before wmctrl is run, so an invalid pattern is reported without starting a program.
  const auto regex = common::Regex::compile(pattern, options);
  if (!regex) return {std::nullopt, failed_step("Invalid regex pattern: " + regex.error())};
  auto listing = list_windows(stop);
  if (listing.failure) return {std::nullopt, std::move(listing.failure)};
  for (auto& window : listing.windows) {
    // The entry can be moved out because the listing is dropped on return. With several matches,
    // the first in wmctrl's order is taken.
    if (!window.title.empty() && regex->search(window.title)) return {std::move(window), std::nullopt};
  }
  // Neither member is set when nothing matches, so callers must tell three results apart: a
  // window, a failure, or neither.
  return {};
}

}  // namespace vexo::tools::os
